// Prompted scheduling end to end against a vltserver child: vltc SCHEDULE
// listens and the server prompts it when the window opens; with
// SESSIONINITIATION SERVERONLY the client signs on over the server's
// connection and gets its sessions from the server; under the acceptor
// daemon's timer file the scheduler queries once and writes its answer; and
// QUERY SCHEDULE lists a classic and an enhanced schedule.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using vltc_test::countOf;
using vltc_test::kWaitSeconds;
using vltc_test::runVltserver;
using vltc_test::VltcChild;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A port of 1000 to 32767 that nothing listens on now.
int freeClientPort() {
  std::mt19937 pick(static_cast<unsigned>(getpid()) * 7919u);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int candidate = 5000 + static_cast<int>(pick() % 15000);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(candidate));
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return candidate;
  }
  return 0;
}

class SchedPrompted : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    marker = root.path() + "/ran";
    sysExtra = "  SCHEDLOGNAME " + logDir + "/vltsched.log\n";
  }
  void vltserver(const std::vector<std::string>& args) {
    std::vector<std::string> all = {args[0], "--data-dir", dataDir};
    all.insert(all.end(), args.begin() + 1, args.end());
    std::string output;
    ASSERT_EQ(runVltserver(all, "", &output), 0) << output;
  }
  // A command schedule whose window opens in a few seconds.
  void defineSoon(const std::string& command) {
    vltserver({"define-schedule", "NIGHTLY", "START=+4", "ACTION=Command", "OBJECTS=" + command});
    vltserver({"define-association", "NIGHTLY", "ALPHA"});
  }
  std::string serverLog() { return readText(dataDir + "/vltserver.log"); }
  // Reads the child's output until the text shows count times (bounded).
  static void waitForCount(VltcChild& child, const std::string& text, int count) {
    // A text that never comes makes each wait read for a second.
    for (int i = 0; i < kWaitSeconds && countOf(child.out, text) < count; ++i)
      child.waitFor("\x01", 1);
  }
  std::string marker;
};

TEST_F(SchedPrompted, TheServerPromptsTheListenerAndTheScheduleRunsOnce) {
  sysExtra += "  SCHEDMODE PROMPTED\n";
  defineSoon("echo ran >> '" + marker + "'");
  startServer();
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"schedule", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor("VLM0991I")) << child.out << child.err;
  ASSERT_TRUE(child.waitFor("VLM11338I")) << child.out << child.err;
  ASSERT_TRUE(child.waitFor("VLM11333I")) << child.out << child.err;  // the schedule's result
  // Back to waiting for the next prompt.
  ASSERT_TRUE(child.waitFor("VLM11338I")) << child.out << child.err;
  waitForCount(child, "VLM11338I", 2);
  kill(child.pid(), SIGTERM);
  EXPECT_GE(child.finish(kWaitSeconds), 0);
  EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
  EXPECT_EQ(readText(marker), "ran\n");
  EXPECT_GE(countOf(child.out, "VLM11338I"), 2) << child.out;
  std::string logged = serverLog();
  EXPECT_NE(logged.find("prompt of ALPHA for schedule NIGHTLY"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ALPHA listens for prompts at 127.0.0.1"), std::string::npos) << logged;
}

TEST_F(SchedPrompted, ServerOnlySignsOnOverThePromptAndAsksForItsSessions) {
  int clientPort = freeClientPort();
  ASSERT_NE(clientPort, 0);
  sysExtra += "  SCHEDMODE PROMPTED\n  SESSIONINITIATION SERVERONLY\n  TCPCLIENTPORT " +
              std::to_string(clientPort) + "\n";
  // The schedule lasts a few seconds, so that the main session is pinged
  // meanwhile.
  defineSoon("sleep 3; echo ran >> '" + marker + "'");
  vltserver({"set-node-address", "ALPHA", "127.0.0.1", std::to_string(clientPort)});
  startServer();
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"schedule", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor("VLM11338I")) << child.out << child.err;
  ASSERT_TRUE(child.waitFor("VLM11333I")) << child.out << child.err;
  waitForCount(child, "VLM11338I", 2);
  // The next wait ends the main session with CSEndSchedPing.
  for (int i = 0; i < 20 && serverLog().find("CSEndSchedPing") == std::string::npos; ++i) sleep(1);
  kill(child.pid(), SIGTERM);
  EXPECT_GE(child.finish(kWaitSeconds), 0);
  EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
  EXPECT_EQ(readText(marker), "ran\n");
  std::string logged = serverLog();
  EXPECT_NE(logged.find("prompt of ALPHA for schedule NIGHTLY"), std::string::npos) << logged;
  EXPECT_NE(logged.find("OpenClientSession from ALPHA"), std::string::npos) << logged;
  EXPECT_NE(logged.find("connect-back to ALPHA at 127.0.0.1 port " + std::to_string(clientPort) +
                        ": NewClientSession sent"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("CSEndSchedPing from ALPHA"), std::string::npos) << logged;
  EXPECT_GE(countOf(logged, ": ping"), 2) << logged;
}

TEST_F(SchedPrompted, ASchedModeOfTheServersOptionSetSwitchesAtTheNextQuery) {
  vltserver({"option-set", "ALPHA", "SCHEDMODE", "PROMPTED", "--force"});
  startServer();
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"schedule", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor("VLM11338I")) << child.out << child.err;
  kill(child.pid(), SIGTERM);
  EXPECT_GE(child.finish(kWaitSeconds), 0);
  EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
  // Polling at the start; the query's option set made the scheduler listen.
  EXPECT_NE(child.out.find("VLM0991I"), std::string::npos) << child.out;
  EXPECT_LT(child.out.find("VLM11235I"), child.out.find("VLM0991I")) << child.out;
  EXPECT_NE(serverLog().find("ALPHA listens for prompts"), std::string::npos) << serverLog();
}

TEST_F(SchedPrompted, UnderTheDaemonsTimerFileOneQueryWritesTheAnswer) {
  startServer();
  std::string timer = root.path() + "/timer";
  std::ofstream(timer) << "PROMPTED 1501 ";
  std::string out, err;
  EXPECT_EQ(run({"schedule", timer, "-password=secret1"}, "", &out, &err), 0) << out << err;
  // No schedule: the refresh period of 12 hours.
  EXPECT_EQ(readText(timer), "VALID\n720\n\n\n\n\n\n");
}

TEST_F(SchedPrompted, UnderTheDaemonPromptedModeRegistersTheDaemonsListener) {
  sysExtra += "  SCHEDMODE PROMPTED\n";
  startServer();
  std::string timer = root.path() + "/timer";
  std::ofstream(timer) << "PROMPTED 1600 127.0.0.1";
  std::string out, err;
  EXPECT_EQ(run({"schedule", timer, "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(readText(timer), "VALID\nPROMPTED  EXECUTE\n\n\n\n\n\n");
  EXPECT_NE(serverLog().find("ALPHA listens for prompts at 127.0.0.1 port 1600"), std::string::npos)
      << serverLog();
  // A lower-case EXECUTE is taken as EXECUTE but is no prompted line.
  std::ofstream(timer) << "execute PROMPTED 1600 127.0.0.1";
  EXPECT_EQ(run({"schedule", timer, "-password=secret1"}, "", &out, &err), 12) << out << err;
  EXPECT_EQ(readText(timer), "execute PROMPTED 1600 127.0.0.1");
  EXPECT_NE((out + err).find("VLM11349E"), std::string::npos) << out << err;
  // An unreadable file ends the command with 12.
  EXPECT_EQ(run({"schedule", root.path() + "/missing", "-password=secret1"}, "", &out, &err), 12);
  EXPECT_NE((out + err).find("VLM11339E"), std::string::npos) << out << err;
}

TEST_F(SchedPrompted, QueryScheduleListsClassicAndEnhancedSchedules) {
  vltserver({"define-schedule", "CLASSIC", "ACTION=Incremental", "DURATION=2", "DURUNITS=hours",
             "PERIOD=1", "PERUNITS=days", "DAYOFWEEK=weekday", "DESCRIPTION=every weekday"});
  vltserver({"define-schedule", "MONTHLY", "ACTION=Archive", "STYLE=enhanced", "DURATION=1",
             "DURUNITS=hours", "MONTHMAP=4008", "DAYOFMONTHMAP=4000000000000002",
             "WEEKOFMONTHMAP=10", "DAYOFWEEKMAP=0800"});
  vltserver({"define-association", "CLASSIC", "ALPHA"});
  vltserver({"define-association", "MONTHLY", "ALPHA"});
  startServer();
  std::string out, err;
  EXPECT_EQ(run({"query", "schedule", "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("Schedule Name: CLASSIC"), std::string::npos) << out;
  EXPECT_NE(out.find("Description: every weekday"), std::string::npos) << out;
  EXPECT_NE(out.find("Schedule style: Classic"), std::string::npos) << out;
  EXPECT_NE(out.find("Duration: 2 Hours"), std::string::npos) << out;
  EXPECT_NE(out.find("Period: 1 Day  "), std::string::npos) << out;
  EXPECT_NE(out.find("Day of week: Weekday"), std::string::npos) << out;
  EXPECT_NE(out.find("Schedule Name: MONTHLY"), std::string::npos) << out;
  EXPECT_NE(out.find("Schedule style: Enhanced"), std::string::npos) << out;
  EXPECT_NE(out.find("Month: January, December"), std::string::npos) << out;
  EXPECT_NE(out.find("Day of month: -31, 31"), std::string::npos) << out;
  EXPECT_NE(out.find("Week of month: Third"), std::string::npos) << out;
  EXPECT_NE(out.find("Day of week: Monday"), std::string::npos) << out;
  EXPECT_NE(out.find("Expire: Never"), std::string::npos) << out;
  EXPECT_LT(out.find("CLASSIC"), out.find("MONTHLY"));
}

TEST_F(SchedPrompted, QueryScheduleWithoutSchedulesSaysSo) {
  startServer();
  std::string out, err;
  EXPECT_EQ(run({"query", "schedule", "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("VLM11273I"), std::string::npos) << out << err;
}

}  // namespace
