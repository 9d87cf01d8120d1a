// The connection information of a sign-on, line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session_check.h"
#include "programs/vltc/scheduler/scheduler_test_support.h"
#include "programs/vltc/scheduler/session_requestor.h"

namespace {

class ConnectionInfo : public sched_test::SchedulerCase {
 protected:
  // Joins the message texts without their numbers, for checks on the values inserted into the
  // lines.
  std::string shown() {
    std::string all;
    for (const auto& c : messages_test::captured()) all += c.text;
    return all;
  }
  sessConnectionInfo_t info() {
    // Zeroing leaves storageAgent at 0 and sslInfo null, so the basic case shows neither of the
    // optional parts. The fields point to string literals and remain valid in the returned copy.
    sessConnectionInfo_t i{};
    i.serverName = "VLTSERVER";
    i.serverType = "Linux";
    i.serverVersion = "6.1.5";
    i.lastAccess = "12/27/2026 22:00:00";
    i.backupDelete = "No";
    i.archiveDelete = "Yes";
    i.nodeName = "ALPHA";
    // The empty owner is what brings out "root" in the first check.
    i.owner = "";
    i.retentionProtection = "No";
    return i;
  }
};

TEST_F(ConnectionInfo, TheLinesInTheirOrder) {
  sessConnectionInfo_t i = info();
  loginStruct_t login{};
  login.connectionInfo = &i;
  EXPECT_EQ(DoConnectionInfo(&login), 0);
  // 11281, a bare line end, shows no number.
  EXPECT_EQ(printed(), (std::vector<int>{11370, 11360, 11361, 11367, 11362, 11365, 11363, 11364,
                                         11366, 11368}));
  std::string all = shown();
  EXPECT_NE(all.find("ALPHA"), std::string::npos);
  EXPECT_NE(all.find("User Name: root"), std::string::npos) << all;

  // Emptied before each further display, since shown() joins everything captured so far.
  messages_test::captured().clear();
  i.owner = "alice";
  i.storageAgent = 1;
  i.saName = "AGENT";
  i.saType = "Storage Agent";
  i.saVersion = "6.1.5";
  i.sslInfo = "TLS 1.3";
  DoConnectionInfo(&login);
  // The optional lines follow the ten basic ones: three for the agent, then one for the secure
  // connection.
  EXPECT_EQ(printed(), (std::vector<int>{11370, 11360, 11361, 11367, 11362, 11365, 11363, 11364,
                                         11366, 11368, 1982, 1983, 1984, 11441}));
  all = shown();
  EXPECT_NE(all.find("User Name: alice"), std::string::npos) << all;
  EXPECT_NE(all.find("TLS 1.3"), std::string::npos) << all;

  // An empty secure-connection text shows nothing of it.
  messages_test::captured().clear();
  i.sslInfo = "";
  i.storageAgent = 0;
  DoConnectionInfo(&login);
  // Ten is the length of the basic list, so both optional parts are gone again.
  EXPECT_EQ(printed().size(), 10u);
}

}  // namespace
