// The scheduler timer in process: the timer file it writes and reads, its
// states against fake vltc scripts in a temporary installation directory,
// and its sleep texts, all over the real catalogue.
#include "programs/vltcad/scheduler_timer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/anchor.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/message_output.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/process.h"
#include "programs/vltagent/shared/process_control.h"
#include "programs/vltcad/cad_verbs.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

bool waitFor(const std::function<bool()>& done, int seconds = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Records the states it passes through and stops after the count given.
class RecordingTimer : public DccSchedulerTimer {
 public:
  RecordingTimer(const char* file, int port, const char* address, size_t stopAfter)
      : DccSchedulerTimer(file, port, address), stopAfter(stopAfter) {}
  int ccHandleSleepExecuteState(schedTimerState_t* next) override { return record(1, [&] { return DccSchedulerTimer::ccHandleSleepExecuteState(next); }); }
  int ccHandleSleepRetryState(schedTimerState_t* next) override { return record(2, [&] { return DccSchedulerTimer::ccHandleSleepRetryState(next); }); }
  int ccHandleExecuteState(schedTimerState_t* next) override { return record(3, [&] { return DccSchedulerTimer::ccHandleExecuteState(next); }); }
  int ccHandleWaitOnAppState(schedTimerState_t* next) override { return record(4, [&] { return DccSchedulerTimer::ccHandleWaitOnAppState(next); }); }
  int ccHandleWaitForServerState(schedTimerState_t* next) override { return record(6, [&] { return DccSchedulerTimer::ccHandleWaitForServerState(next); }); }

  std::vector<int> states;

 private:
  int record(int state, const std::function<int()>& handler) {
    states.push_back(state);
    int rc = handler();
    if (states.size() >= stopAfter) running.store(0);
    return rc;
  }
  size_t stopAfter;
};

class SchedulerTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_test::clearLocaleEnvironment();
    messages_test::captured().clear();
    nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_NE(nls, nullptr);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    savedAnchor = GAnchorP;
    GAnchorP = &anchor;
    info = dsGetSystemInfo();
    savedDir = info->programDir;
    install = root.path() + "/install/";
    ASSERT_EQ(mkdir(install.c_str(), 0755), 0);
    info->programDir = install.data();
    ASSERT_EQ(cad::makeTimerDirectory(root.path(), &timerDir), 0);
    timerFile = timerDir + "/KvdTimerTEST";
  }
  void TearDown() override {
    long pid = anchor.getPid(1);
    if (pid > 0) {
      kill(static_cast<pid_t>(pid), SIGKILL);
      waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
    psdiReportDeadChildren();
    signal(SIGCHLD, SIG_DFL);
    setCadWaitingStatus(0);
    info->programDir = savedDir;
    GAnchorP = savedAnchor;
    nlterm();
    destroyNlsGlobalObject();
  }
  // A fake vltc: records its arguments and the line it was given, then
  // writes the answer into the timer file ($2).
  void writeVltc(const std::string& answer, const std::string& tail = "") {
    std::string path = install + "vltc";
    std::ofstream(path) << "#!/bin/sh\n"
                        << "d=\"$(dirname \"$0\")\"\n"
                        << "echo \"$1 $2\" >> \"$d/args\"\n"
                        << "cat \"$2\" >> \"$d/given\"; echo >> \"$d/given\"\n"
                        << "printf '" << answer << "' > \"$2\"\n"
                        << tail << "\n";
    chmod(path.c_str(), 0755);
  }
  // Quick waits: a poll of a second and minutes of no time.
  void quick(DccSchedulerTimer& timer) {
    timer.pollSeconds = 1;
    timer.minuteSeconds = 0;
  }
  static std::vector<int> printed() {
    std::vector<int> numbers;
    for (const messages_test::Captured& c : messages_test::captured()) {
      size_t at = c.text.find("VLM");
      if (at != std::string::npos)
        numbers.push_back(atoi(c.text.c_str() + at + 3));
      else if (c.text.find("----------") != std::string::npos)
        numbers.push_back(11248);  // the rule, shown without its identifier
    }
    return numbers;
  }
  static std::string printedText() {
    std::string all;
    for (const messages_test::Captured& c : messages_test::captured()) all += c.text;
    return all;
  }
  static int count(int number) {
    int n = 0;
    for (int p : printed()) n += p == number;
    return n;
  }

  core_test::TempDir root;
  nlsObject_t* nls = nullptr;
  DccAnchor anchor;
  DccAnchor* savedAnchor = nullptr;
  osSystemInfo_t* info = nullptr;
  char* savedDir = nullptr;
  std::string install, timerDir, timerFile;
};

TEST_F(SchedulerTimer, WrittenLineForThePortAndTheAddress) {
  DccSchedulerTimer plain(timerFile.c_str(), 1501, "");
  ASSERT_EQ(plain.ccCreateTimerFile(timerFile.c_str()), 0);
  EXPECT_EQ(readFile(timerFile), "PROMPTED 1501 ");
  struct stat st;
  ASSERT_EQ(lstat(timerFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  DccSchedulerTimer addressed(timerFile.c_str(), 1501, "10.0.0.5");
  addressed.executeNow = 1;
  ASSERT_EQ(addressed.ccCreateTimerFile(timerFile.c_str()), 0);
  EXPECT_EQ(readFile(timerFile), "EXECUTE PROMPTED 1501 10.0.0.5");
  EXPECT_EQ(addressed.ccCreateTimerFile(""), -1);
}

TEST_F(SchedulerTimer, DirectoryOthersMayWriteOrAnotherUserOwnsIsRefused) {
  writeVltc("VALID\\n1\\n");
  DccSchedulerTimer timer(timerFile.c_str(), 1501, "");
  quick(timer);
  ASSERT_EQ(chmod(timerDir.c_str(), 0777), 0);
  schedTimerState_t next = kTimerExecute;
  EXPECT_NE(timer.ccHandleExecuteState(&next), 0);
  EXPECT_EQ(next, kTimerSleepRetry);
  EXPECT_EQ(count(1977), 1);
  EXPECT_EQ(access(timerFile.c_str(), F_OK), -1);
  EXPECT_EQ(readFile(install + "args"), "");
  ASSERT_EQ(chmod(timerDir.c_str(), 0700), 0);

  // A directory of another user: its owner could plant the file.
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "the test user vlttest is missing (scripts/install_deps.sh)";
  ASSERT_EQ(chown(timerDir.c_str(), user.uid, user.gid), 0);
  EXPECT_EQ(timer.ccCreateTimerFile(timerFile.c_str()), -1);
  EXPECT_EQ(access(timerFile.c_str(), F_OK), -1);
  ASSERT_EQ(chown(timerDir.c_str(), 0, 0), 0);

  // A link in its place is no directory of ours either.
  std::string elsewhere = root.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(rmdir(timerDir.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), timerDir.c_str()), 0);
  EXPECT_EQ(timer.ccCreateTimerFile(timerFile.c_str()), -1);
  EXPECT_EQ(access((elsewhere + "/KvdTimerTEST").c_str(), F_OK), -1);
  std::string dir;
  EXPECT_NE(cad::makeTimerDirectory(root.path(), &dir), 0);
}

TEST_F(SchedulerTimer, ReadingTheSchedulersAnswer) {
  DccSchedulerTimer timer(timerFile.c_str(), 1501, "");
  auto read = [&](const std::string& text) {
    std::ofstream(timerFile, std::ios::trunc) << text;
    return timer.ccReadScheduleDetails(timerFile.c_str());
  };
  ASSERT_EQ(read("VALID\n0\nDAILY\nIncremental\n/home\n-subdir=yes\n22:05:09 12/27/2026\n"), 0);
  EXPECT_EQ(timer.info.sleepMinutes, 1);
  EXPECT_EQ(timer.prompted, 0);
  EXPECT_EQ(timer.executeNow, 0);
  EXPECT_EQ(timer.info.schedName, "DAILY");
  EXPECT_EQ(timer.info.startDateTime, "22:05:09 12/27/2026");
  EXPECT_EQ(printed(), (std::vector<int>{11247, 11248, 11249, 11250, 11251, 11252, 11253, 11248}));
  // Line 7 is the time, then the date.
  EXPECT_NE(printedText().find("22:05:09 on 12/27/2026"), std::string::npos) << printedText();

  ASSERT_EQ(read("VALID\nPROMPTED  EXECUTE\n"), 0);
  EXPECT_EQ(timer.prompted, 1);
  EXPECT_EQ(timer.executeNow, 1);
  // Missing lines leave their fields as they were.
  EXPECT_EQ(timer.info.schedName, "DAILY");

  // A return to polling clears the prompted mode.
  ASSERT_EQ(read("VALID\n5\n" + std::string(40, 'N') + "\n" + std::string(20, 'A') + "\n"), 0);
  EXPECT_EQ(timer.prompted, 0);
  EXPECT_EQ(timer.executeNow, 0);
  EXPECT_EQ(timer.info.sleepMinutes, 5);
  EXPECT_EQ(timer.info.schedName, std::string(30, 'N'));
  EXPECT_EQ(timer.info.action, std::string(13, 'A'));

  for (const char* bad : {"NOTVALID\n5\n", "VALID\n", "VALID\nsoon\n", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read(bad), -1);
  }
  unlink(timerFile.c_str());
  EXPECT_EQ(timer.ccReadScheduleDetails(timerFile.c_str()), -1);
  EXPECT_EQ(timer.info.sleepMinutes, 5);
}

TEST_F(SchedulerTimer, PollingCycleSleepExecuteWaitSleep) {
  writeVltc("VALID\\n7\\nNIGHTLY\\nIncremental\\n\\n\\n01:00:00 12/28/2026\\n");
  RecordingTimer timer(timerFile.c_str(), 1501, "", 4);
  quick(timer);
  EXPECT_EQ(timer.ccDoState(), 0);
  EXPECT_EQ(timer.states, (std::vector<int>{1, 3, 4, 1}));
  EXPECT_EQ(timer.info.sleepMinutes, 7);
  EXPECT_EQ(timer.info.schedName, "NIGHTLY");
  EXPECT_EQ(readFile(install + "args"), "schedule " + timerFile + "\n");
  EXPECT_EQ(readFile(install + "given"), "PROMPTED 1501 \n");
  // Read and erased: the file lives only while the client runs.
  EXPECT_EQ(access(timerFile.c_str(), F_OK), -1);
  std::vector<int> numbers = printed();
  EXPECT_EQ(numbers.front(), 11237);
  EXPECT_EQ(count(11238), 1);
  EXPECT_EQ(count(11245), 1);  // 7 minutes
  EXPECT_EQ(count(11244), 1);  // the first sleep, one minute
}

TEST_F(SchedulerTimer, PromptedCycleWaitsForThePing) {
  writeVltc("VALID\\nPROMPTED \\n");
  RecordingTimer timer(timerFile.c_str(), 1501, "", 5);
  quick(timer);
  std::thread machine([&] { timer.ccDoState(); });
  ASSERT_TRUE(waitFor([&] { return getCadWaitingStatus() == 1; }));
  EXPECT_EQ(count(11338), 1);
  // A ping for the node while the timer waits wakes it.
  const uint8_t ping[] = {0x00, 0x0D, 0x26, 0xA5, 0x00, 0x00, 0x00, 0x05, 'N', 'O', 'D', 'E', '1'};
  cadVerbType_t kind = kCadOtherVerb;
  EXPECT_EQ(cadClassifyVerb(ping, "NODE1", &kind), 0);
  EXPECT_EQ(kind, kCadSchedPing);
  machine.join();
  EXPECT_EQ(timer.states, (std::vector<int>{1, 3, 4, 6, 3}));
  EXPECT_EQ(timer.prompted, 1);
  const std::string twice = "schedule " + timerFile + "\nschedule " + timerFile + "\n";
  EXPECT_TRUE(waitFor([&] { return readFile(install + "args") == twice; })) << readFile(install + "args");
}

TEST_F(SchedulerTimer, FailuresPauseBeforeTheNextStart) {
  // The client leaves no answer: 1977, the retry pause, and again.
  writeVltc("");
  std::string path = install + "vltc";
  std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/args\"\nrm -f \"$2\"\n";
  chmod(path.c_str(), 0755);
  RecordingTimer timer(timerFile.c_str(), 1501, "", 5);
  quick(timer);
  timer.state.store(kTimerExecute);
  timer.executeNow = 1;
  timer.ccDoState();
  EXPECT_EQ(timer.states, (std::vector<int>{3, 4, 2, 3, 4}));
  EXPECT_EQ(count(1977), 2);
  EXPECT_EQ(timer.executeNow, 0);
  EXPECT_EQ(count(11245), 1);  // the ten minutes before the retry
}

TEST_F(SchedulerTimer, AClientStillRunningIsNotStartedTwice) {
  writeVltc("VALID\\n1\\n", "exec sleep 60");
  DccSchedulerTimer timer(timerFile.c_str(), 1501, "");
  quick(timer);
  schedTimerState_t next = kTimerExecute;
  ASSERT_EQ(timer.ccHandleExecuteState(&next), 0);
  EXPECT_EQ(next, kTimerWaitOnApp);
  long first = anchor.getPid(1);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(waitFor([&] { return readFile(install + "args").size() > 0; }));
  messages_test::captured().clear();
  EXPECT_EQ(timer.ccHandleExecuteState(&next), -1);
  EXPECT_EQ(next, kTimerSleepRetry);
  EXPECT_EQ(count(1977), 1);
  EXPECT_EQ(anchor.getPid(1), first);
  EXPECT_EQ(readFile(install + "args"), "schedule " + timerFile + "\n");
  kill(static_cast<pid_t>(first), SIGKILL);
  EXPECT_TRUE(waitFor([&] { return psIsCadSchedulerAlive() == 0; }));
}

TEST_F(SchedulerTimer, SleepTexts) {
  DccSchedulerTimer timer(timerFile.c_str(), 1501, "");
  quick(timer);
  struct Case {
    int minutes;
    std::vector<int> numbers;
    std::string fragment;
  } cases[] = {
      {1, {11244}, ""},
      {5, {11245}, "5 minutes"},
      {61, {11268, 11270}, ""},
      {120, {11269, 11272}, "2 hours"},
      {135, {11269, 11271}, "15 minutes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    messages_test::captured().clear();
    EXPECT_EQ(timer.ccNightyNight(c.minutes), 1);
    EXPECT_EQ(printed(), c.numbers);
    EXPECT_NE(printedText().find(c.fragment), std::string::npos) << printedText();
  }
}

TEST_F(SchedulerTimer, DestructorErasesTheTimerFile) {
  {
    DccSchedulerTimer timer(timerFile.c_str(), 1501, "");
    ASSERT_EQ(timer.ccCreateTimerFile(timerFile.c_str()), 0);
    ASSERT_EQ(access(timerFile.c_str(), F_OK), 0);
  }
  EXPECT_EQ(access(timerFile.c_str(), F_OK), -1);
}

}  // namespace
