// vltc SCHEDULE against a vltserver child with schedules of its own: a
// command due now runs once through /bin/sh and its start and result reach
// the server, the next query sleeps the refresh period and SIGTERM ends the
// client; an incremental backup runs as a schedule; the client refuses
// server commands when told to; a refused start notice runs nothing.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"

namespace {

using vltc_test::kWaitSeconds;
using vltc_test::runVltserver;
using vltc_test::VltcChild;

class SchedVltc : public backup_test::BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    marker = root.path() + "/ran";
    sysExtra = "  SCHEDLOGNAME " + logDir + "/vltsched.log\n";
  }
  // Defines the schedule, due now, and associates it with ALPHA (before the
  // server starts: the catalogue changes only while no server serves it).
  void defineDueNow(const std::vector<std::string>& fields) {
    std::vector<std::string> args = {"define-schedule", "--data-dir", dataDir, "NIGHTLY", "START=+0"};
    args.insert(args.end(), fields.begin(), fields.end());
    std::string output;
    ASSERT_EQ(runVltserver(args, "", &output), 0) << output;
    ASSERT_EQ(runVltserver({"define-association", "--data-dir", dataDir, "NIGHTLY", "ALPHA"}, "",
                           &output),
              0)
        << output;
  }
  std::string events() {
    std::string listing;
    EXPECT_EQ(runVltserver({"list-events", "--data-dir", dataDir}, "", &listing), 0) << listing;
    return listing;
  }
  // vltc SCHEDULE until it sleeps before its next query, then SIGTERM.
  void scheduleUntilItSleeps(VltcChild& child) {
    ASSERT_TRUE(child.start(installDir, {"schedule", "-password=secret1"}, environment()));
    ASSERT_TRUE(child.waitFor("VLM11239I")) << child.out << child.err;
    ASSERT_TRUE(child.waitFor("VLM11272I")) << child.out << child.err;
    kill(child.pid(), SIGTERM);
    EXPECT_GE(child.finish(kWaitSeconds), 0) << "vltc did not end after SIGTERM";
    EXPECT_EQ(child.err.find("Sanitizer"), std::string::npos) << child.err;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string marker;
};

TEST_F(SchedVltc, ACommandDueNowRunsOnceAndItsResultReachesTheServer) {
  defineDueNow({"ACTION=Command", "OBJECTS=echo ran >> '" + marker + "'"});
  startServer();
  VltcChild child;
  scheduleUntilItSleeps(child);
  EXPECT_EQ(readText(marker), "ran\n");
  EXPECT_NE(child.out.find("VLM11282I Executing command: echo ran"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("VLM11333I"), std::string::npos) << child.out;
  // The next window is tomorrow, beyond the 12 hours of the refresh period.
  EXPECT_NE(child.out.find("VLM11269I Time remaining until the next query: 12 hours"),
            std::string::npos)
      << child.out;
  EXPECT_EQ(vltc_test::countOf(child.out, "VLM11238I"), 1) << child.out;
  std::string listing = events();
  EXPECT_NE(listing.find("schedule-start node=ALPHA schedule=NIGHTLY"), std::string::npos) << listing;
  EXPECT_NE(listing.find("schedule-result node=ALPHA schedule=NIGHTLY"), std::string::npos) << listing;
  EXPECT_NE(listing.find("successful=1 rc=0"), std::string::npos) << listing;
  EXPECT_NE(readText(logDir + "/vltsched.log").find("Executing command: echo ran"), std::string::npos);
}

TEST_F(SchedVltc, AnIncrementalScheduleStoresTheTreeAndReportsSuccess) {
  makeFixtureTree();
  defineDueNow({"ACTION=Incremental", "OPTIONS=-subdir=yes", "OBJECTS=" + tree + "/"});
  startServer();
  VltcChild child;
  scheduleUntilItSleeps(child);
  EXPECT_NE(child.out.find("VLM11266I"), std::string::npos) << child.out << child.err;
  backup_test::expectEachOnceActive(treeEntries(), byPath("backup"));
  std::string listing = events();
  EXPECT_NE(listing.find("schedule-result node=ALPHA schedule=NIGHTLY"), std::string::npos) << listing;
  EXPECT_NE(listing.find("successful=1"), std::string::npos) << listing;
}

TEST_F(SchedVltc, DisabledServerCommandsRunNothingAndAreReportedAsAnEvent) {
  sysExtra += "  SCHEDCMDDISABLED YES\n";
  defineDueNow({"ACTION=Command", "OBJECTS=echo ran >> '" + marker + "'"});
  startServer();
  VltcChild child;
  scheduleUntilItSleeps(child);
  EXPECT_EQ(readText(marker), "");
  std::string listing = events();
  size_t at = listing.find("event=14050");
  ASSERT_NE(at, std::string::npos) << listing;
  std::string line = listing.substr(at, listing.find('\n', at) - at);
  EXPECT_NE(line.find("NIGHTLY"), std::string::npos) << listing;
}

TEST_F(SchedVltc, ARefusedStartNoticeRunsNothing) {
  defineDueNow({"ACTION=Command", "OBJECTS=echo ran >> '" + marker + "'"});
  startServer({"--refuse-startop"});
  VltcChild child;
  scheduleUntilItSleeps(child);
  EXPECT_EQ(readText(marker), "");
  EXPECT_NE((child.out + child.err).find("VLM1814E"), std::string::npos) << child.out << child.err;
  std::string listing = events();
  EXPECT_EQ(listing.find("schedule-result"), std::string::npos) << listing;
  EXPECT_NE(listing.find("schedule-start-refused node=ALPHA schedule=NIGHTLY"), std::string::npos)
      << listing;
}

TEST_F(SchedVltc, TheServersSchedulingValuesAreTakenWithinTheirRanges) {
  // A refresh period of 0 hours would query in a tight loop: it becomes 1.
  startServer({"--sched-query-period", "0"});
  VltcChild child;
  scheduleUntilItSleeps(child);
  EXPECT_NE(child.out.find("VLM11246I"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("VLM11268I"), std::string::npos) << child.out;  // one hour
  EXPECT_EQ(vltc_test::countOf(child.out, "VLM11235I"), 1) << child.out;
}

TEST_F(SchedVltc, AModeTheServerRefusesIsRetriedLater) {
  startServer({"--sched-mode-answer", "3"});
  VltcChild child;
  ASSERT_TRUE(child.start(installDir, {"schedule", "-password=secret1"}, environment()));
  ASSERT_TRUE(child.waitFor("VLM11236I")) << child.out << child.err;  // the retry sleep
  ASSERT_TRUE(child.waitFor("VLM11245I")) << child.out << child.err;  // of RETRYPERIOD's 20 minutes
  kill(child.pid(), SIGTERM);
  EXPECT_GE(child.finish(kWaitSeconds), 0);
  const std::string all = child.out + child.err;
  EXPECT_NE(all.find("VLM1819E"), std::string::npos) << all;
  EXPECT_NE(all.find("VLM1029E"), std::string::npos) << all;
  EXPECT_NE(all.find("20 minutes"), std::string::npos) << all;
}

}  // namespace
