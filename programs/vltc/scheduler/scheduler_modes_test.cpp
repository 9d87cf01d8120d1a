// The mode decision as a table, with a real listener where prompted mode
// starts one; the scheduler's side of the timer file through its object.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/comm/session_requester.h"
#include "programs/vltc/scheduler/scheduler_constants.h"
#include "programs/vltc/scheduler/scheduler_test_support.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace {

using sched_test::SchedulerCase;

// Holds a port of 1000 to 32767 on every interface while it lives.
class HeldPort {
 public:
  explicit HeldPort(int wanted = 0) {
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
      int candidate = wanted != 0 ? wanted : 6000 + (rand() % 20000);
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(candidate));
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 1) == 0) {
        fd = s;
        port = candidate;
      } else {
        close(s);
        if (wanted != 0) break;
      }
    }
  }
  ~HeldPort() {
    if (fd >= 0) close(fd);
  }
  int port = 0;

 private:
  int fd = -1;
};

class SchedulerModes : public SchedulerCase {
 protected:
  void SetUp() override {
    SchedulerCase::SetUp();
    options.tcpClientPort = 0;  // any free port unless a case says otherwise
    make();
  }
  void TearDown() override {
    srReplace(nullptr);
    SchedulerCase::TearDown();
  }
  // Marks TCPCLIENTPORT as given in an options file.
  void markClientPortGiven() {
    ASSERT_NE(options.optSource, nullptr);
    options.optSource[364] = 1;
  }
};

TEST_F(SchedulerModes, TheModeDecision) {
  struct Case {
    const char* what;
    std::function<void(clientOptions&)> setUp;
    int rc;
    uint16_t mode;
    bool requestor;
    bool persistent;
    std::vector<int> messages;
  } cases[] = {
      {"polling", [](clientOptions& o) { o.schedMode = 1; }, 0, sched::kModePolling, false, false, {}},
      {"neither", [](clientOptions& o) { o.schedMode = 7; }, 0, sched::kModePolling, false, false,
       {1816, 11335}},
      {"prompted without TCP/IP",
       [](clientOptions& o) {
         o.schedMode = 2;
         o.commMethod = 2;
       },
       0, sched::kModePolling, false, false, {11334, 11335}},
      {"prompted", [](clientOptions& o) { o.schedMode = 2; }, 0, sched::kModePrompted, true, false,
       {991}},
      {"prompted SERVERONLY",
       [](clientOptions& o) {
         o.schedMode = 2;
         o.sessionInitiation = 2;
       },
       0, sched::kModePrompted, true, true, {991}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a requestor left from before.
    srReplace(new DccSessionRequestor(&options, 0, 1));
    options.schedMode = 1;
    options.commMethod = 1;
    options.sessionInitiation = 1;
    c.setUp(options);
    messages_test::captured().clear();
    priv()->ClientSchedMode = 0;
    EXPECT_EQ(InitSchedulerMode(scheduler, &options), c.rc);
    EXPECT_EQ(priv()->ClientSchedMode, c.mode);
    EXPECT_EQ(printed(), c.messages);
    EXPECT_EQ(srP != nullptr, c.requestor);
    EXPECT_EQ(sessRequester.load() != nullptr, c.requestor);
    if (srP != nullptr) {
      EXPECT_EQ(srP->isPersistent(), c.persistent ? 1 : 0);
      char port[1025] = {};
      ASSERT_NE(srP->acceptorGetValue(2, port), 0);
      EXPECT_STREQ(priv()->llAddress, port);
      EXPECT_GT(atoi(port), 0);
    }
  }
}

TEST_F(SchedulerModes, AListenerThatCannotStartFallsBackOrEndsWithServerOnly) {
  // The highest port taken: the listener has nowhere else to go.
  HeldPort highest(32767);
  if (highest.port == 0) GTEST_SKIP() << "port 32767 is in use";
  options.schedMode = 2;
  options.tcpClientPort = 32767;
  EXPECT_EQ(InitSchedulerMode(scheduler, &options), 0);
  EXPECT_EQ(priv()->ClientSchedMode, sched::kModePolling);
  EXPECT_EQ(srP, nullptr);
  EXPECT_TRUE(wasPrinted(11335));
  messages_test::captured().clear();
  options.sessionInitiation = 2;
  EXPECT_EQ(InitSchedulerMode(scheduler, &options), -50);
  EXPECT_EQ(srP, nullptr);
  EXPECT_EQ(printed(), (std::vector<int>{1017}));
}

TEST_F(SchedulerModes, AnExplicitClientPortMustBeTheListenersOwn) {
  HeldPort taken;
  ASSERT_NE(taken.port, 0);
  options.schedMode = 2;
  options.tcpClientPort = taken.port;
  // At its default source the listener may take the next port.
  EXPECT_EQ(InitSchedulerMode(scheduler, &options), 0);
  EXPECT_EQ(priv()->ClientSchedMode, sched::kModePrompted);
  EXPECT_NE(atoi(priv()->llAddress), taken.port);
  srReplace(nullptr);
  messages_test::captured().clear();
  markClientPortGiven();
  EXPECT_EQ(InitSchedulerMode(scheduler, &options), -50);
  EXPECT_EQ(srP, nullptr);
  EXPECT_EQ(printed(), (std::vector<int>{1018}));
  std::string all;
  for (const auto& m : messages_test::captured()) all += m.text;
  EXPECT_NE(all.find(std::to_string(taken.port)), std::string::npos) << all;
}

class SchedulerTimerFile : public SchedulerModes {
 protected:
  std::string write(const std::string& text) {
    std::string path = dir.file("timer");
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  std::string read() {
    std::ifstream in(dir.file("timer"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(SchedulerTimerFile, TheDaemonsLineAsTheSchedulerReadsIt) {
  std::string path = write("EXECUTE PROMPTED 1600 10.0.0.1");
  ASSERT_EQ(UseExternalTimer(scheduler, path.c_str()), 0);
  EXPECT_EQ(priv()->usingExternalTimer, 1u);
  EXPECT_EQ(priv()->executeOnQuery, 1u);
  options.schedMode = 2;
  ASSERT_EQ(InitSchedulerMode(scheduler, &options), 0);
  EXPECT_EQ(priv()->ClientSchedMode, sched::kModePrompted);
  EXPECT_STREQ(priv()->llAddress, "1600");
  EXPECT_STREQ(priv()->hlAddress, "10.0.0.1");
  EXPECT_EQ(srP, nullptr);  // the daemon listens

  write("execute PROMPTED 1600 10.0.0.1");
  ASSERT_EQ(UseExternalTimer(scheduler, path.c_str()), 0);
  EXPECT_EQ(priv()->executeOnQuery, 1u);
  EXPECT_EQ(InitSchedulerMode(scheduler, &options), -1);

  // Polling reads the first token alone.
  write("EXECUTE whatever follows");
  options.schedMode = 1;
  ASSERT_EQ(UseExternalTimer(scheduler, path.c_str()), 0);
  EXPECT_EQ(priv()->executeOnQuery, 1u);
  EXPECT_EQ(InitSchedulerMode(scheduler, &options), 0);

  messages_test::captured().clear();
  EXPECT_EQ(UseExternalTimer(scheduler, dir.file("missing").c_str()), -1);
  EXPECT_EQ(printed(), (std::vector<int>{11339}));
}

TEST_F(SchedulerTimerFile, TheSchedulersAnswerByteForByte) {
  std::string path = write("PROMPTED 1501 ");
  ASSERT_EQ(UseExternalTimer(scheduler, path.c_str()), 0);
  schedState_t next = schedQuery;
  priv()->agreedSchedMode = sched::kModePolling;
  priv()->sleepMinutes = 720;
  priv()->executeOnQuery = 0;
  HandleWriteSleep(priv(), &next);
  EXPECT_EQ(next, schedStop);
  EXPECT_EQ(read(), "VALID\n720\n\n\n\n\n\n");

  ScheduledCmd& cmd = *schCurrentSchedule(scheduler);
  snprintf(cmd.schedName, sizeof cmd.schedName, "DAILY");
  cmd.nameLen = 5;
  snprintf(cmd.actionName, sizeof cmd.actionName, "Incremental");
  snprintf(cmd.objects, sizeof cmd.objects, "/data/");
  snprintf(cmd.options, sizeof cmd.options, "-subdir=yes");
  cmd.startDate = nfDate{{0x07, 0xEA}, 12, 27, 22, 0, 0};
  priv()->sleepMinutes = 30;
  priv()->executeOnQuery = 1;
  HandleWriteSleep(priv(), &next);
  EXPECT_EQ(read(), "VALID\n30 EXECUTE\nDAILY\nIncremental\n/data/\n-subdir=yes\n22:00:00 12/27/2026\n");

  cmd.nameLen = 0;
  priv()->agreedSchedMode = sched::kModePrompted;
  HandleWriteSleep(priv(), &next);
  EXPECT_EQ(read(), "VALID\nPROMPTED  EXECUTE\n\n\n\n\n\n");
  priv()->executeOnQuery = 0;
  HandleWriteSleep(priv(), &next);
  EXPECT_EQ(read(), "VALID\nPROMPTED \n\n\n\n\n\n");
}

TEST_F(SchedulerTimerFile, ALinkInPlaceOfTheFileIsNeitherReadNorReplaced) {
  std::string target = dir.file("elsewhere");
  std::ofstream(target) << "EXECUTE PROMPTED 1 h";
  std::string link = dir.file("timer");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(UseExternalTimer(scheduler, link.c_str()), -1);
  schedState_t next = schedQuery;
  HandleWriteSleep(priv(), &next);
  EXPECT_EQ(next, schedStop);
  std::ifstream in(target);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "EXECUTE PROMPTED 1 h");
}

}  // namespace
