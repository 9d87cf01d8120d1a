/*
 * Exercises parseServeSettings alone, through argument lists on one side and the resulting fields
 * or reason on the other; no server is started. Accepted and refused switches are mostly kept as
 * tables of rows, each parsed into a settings object of its own. A helper supplies the mandatory
 * directory, so that a row succeeds or fails because of the switch it is about.
 */
#include "standins/server/server_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace server {
namespace {

using Args = std::vector<std::string>;

// The directory goes in front, so a row's own switches come later and can override it; the row
// with an empty --data-dir depends on this order.
Args withDir(Args args) {
  args.insert(args.begin(), {"--data-dir", "/srv/data"});
  return args;
}

// The literal values, such as port 1500 and 256 objects, pin the constants behind the defaults:
// changing one of those constants fails here. maxSessions is compared with its constant and
// follows it.
TEST(ServeSettings, DefaultsAreTheWellBehavedServer) {
  ServeSettings s;
  std::string error;
  ASSERT_TRUE(parseServeSettings(withDir({}), &s, &error)) << error;
  EXPECT_EQ(s.dataDir, "/srv/data");
  EXPECT_EQ(s.listenHost, "127.0.0.1");
  EXPECT_EQ(s.listenPort, 1500);
  EXPECT_TRUE(s.authentication);
  EXPECT_FALSE(s.openRegistration);
  EXPECT_FALSE(s.subfileBackup);
  EXPECT_FALSE(s.refusePassword);
  EXPECT_FALSE(s.abortTxn);
  EXPECT_EQ(s.dropAfterVerbs, 0u);
  EXPECT_FALSE(s.dropOnce);
  EXPECT_EQ(s.delayMs, 0u);
  EXPECT_TRUE(s.funcMap.empty());
  EXPECT_EQ(s.crcMode, 0);
  EXPECT_EQ(s.maxSessions, kDefaultMaxSessions);
  EXPECT_EQ(s.txnGroupLimit, 256);
  EXPECT_EQ(s.deferVoteNumber, 0u);
}

TEST(ServeSettings, EachSwitchSetsItsField) {
  struct Case {
    // A plain function pointer, so the lambdas in the table cannot capture anything and look only
    // at the settings they are given.
    Args args;
    bool (*check)(const ServeSettings&);
  };
  // To cover a new switch, add a row with its arguments and a check of its field. Values at the
  // end of a range, such as 65535 or 60000, show that the bounds are inclusive.
  const Case cases[] = {
      {{"--listen", "127.0.0.1:0"},
       [](const ServeSettings& s) { return s.listenHost == "127.0.0.1" && s.listenPort == 0; }},
      {{"--listen", "[::1]:0"},
       [](const ServeSettings& s) { return s.listenHost == "::1" && s.listenPort == 0; }},
      {{"--listen", "[fe80::1%lo]:65535"},
       [](const ServeSettings& s) {
         // The brackets are removed but the zone after the percent sign stays part of the host.
         return s.listenHost == "fe80::1%lo" && s.listenPort == 65535;
       }},
      {{"--listen", "localhost:1600"},
       [](const ServeSettings& s) { return s.listenHost == "localhost" && s.listenPort == 1600; }},
      {{"--auth", "off"}, [](const ServeSettings& s) { return !s.authentication; }},
      {{"--auth", "on"}, [](const ServeSettings& s) { return s.authentication; }},
      {{"--open-registration"}, [](const ServeSettings& s) { return s.openRegistration; }},
      {{"--subfile-backup"}, [](const ServeSettings& s) { return s.subfileBackup; }},
      {{"--refuse-password"}, [](const ServeSettings& s) { return s.refusePassword; }},
      {{"--abort-txn", "3:17"},
       [](const ServeSettings& s) {
         return s.abortTxn && !s.abortAllTxns && s.abortTxnNumber == 3 && s.abortReason == 17;
       }},
      {{"--abort-txn", "all:255"},
       [](const ServeSettings& s) {
         // "all" leaves the number at 0, and the plain switch must not restrict the aborts to
         // object transactions.
         return s.abortTxn && s.abortAllTxns && s.abortTxnNumber == 0 && s.abortReason == 255 &&
                !s.abortObjectTxnsOnly;
       }},
      {{"--abort-object-txn", "2:38"},
       [](const ServeSettings& s) {
         return s.abortTxn && s.abortObjectTxnsOnly && !s.abortAllTxns && s.abortTxnNumber == 2 &&
                s.abortReason == 38;
       }},
      {{"--abort-object-txns", "3:15"},
       [](const ServeSettings& s) {
         // abortTxn stays false because this switch has fields of its own and does not turn on the
         // abort of a numbered transaction.
         return s.abortFirstObjectTxns == 3 && s.abortFirstReason == 15 && !s.abortTxn;
       }},
      {{"--drop-after", "5"},
       [](const ServeSettings& s) { return s.dropAfterVerbs == 5 && !s.dropOnce; }},
      {{"--once", "--drop-after", "1"},
       [](const ServeSettings& s) { return s.dropAfterVerbs == 1 && s.dropOnce; }},
      {{"--delay", "60000"}, [](const ServeSettings& s) { return s.delayMs == 60000; }},
      {{"--funcmap",
        "F77BBF6EF680"
        "000000000000000000"
        "02"},
       [](const ServeSettings& s) {
         // The adjacent literals join into one text of 12 + 18 + 2 = 32 digits, which gives 16
         // bytes: 6 from the first part, 9 zeros and the last one.
         return s.funcMap == std::vector<uint8_t>{0xF7, 0x7B, 0xBF, 0x6E, 0xF6, 0x80, 0, 0,
                                                  0,    0,    0,    0,    0,    0,    0, 0x02};
       }},
      {{"--funcmap", "0a"},
       [](const ServeSettings& s) { return s.funcMap == std::vector<uint8_t>{0x0A}; }},
      {{"--crc-mode", "2"}, [](const ServeSettings& s) { return s.crcMode == 2; }},
      {{"--max-sessions", "1"}, [](const ServeSettings& s) { return s.maxSessions == 1; }},
      {{"--txn-group-limit", "65535"},
       [](const ServeSettings& s) { return s.txnGroupLimit == 65535; }},
      {{"--defer-vote", "3"}, [](const ServeSettings& s) { return s.deferVoteNumber == 3; }},
      {{"--compression", "1"}, [](const ServeSettings& s) { return s.compression == 1; }},
      {{"--compression", "2"}, [](const ServeSettings& s) { return s.compression == 2; }},
      {{"--volumes", "9999"}, [](const ServeSettings& s) { return s.volumes == 9999; }},
      {{"--mount-delay", "60000"}, [](const ServeSettings& s) { return s.mountDelayMs == 60000; }},
      {{"--ask-volume", "3"}, [](const ServeSettings& s) { return s.askVolumeAt == 3; }},
      {{"--volumes", "2", "--nqr-paths", "64"},
       [](const ServeSettings& s) { return s.nqrPaths == 64 && s.volumes == 2; }},
      // The last of a repeated switch wins.
      {{"--delay", "5", "--delay", "7"}, [](const ServeSettings& s) { return s.delayMs == 7; }},
  };
  for (const Case& c : cases) {
    ServeSettings s;
    std::string error;
    // A refused row ends the whole test, as its settings would say nothing; a wrong field, checked
    // with EXPECT below, lets the remaining rows run.
    ASSERT_TRUE(parseServeSettings(withDir(c.args), &s, &error)) << c.args[0] << ": " << error;
    // The second argument is printed only if there is one, since flags such as --open-registration
    // stand alone in their row.
    EXPECT_TRUE(c.check(s)) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
  }
}

TEST(ServeSettings, BadSwitchesAreRefusedWithAReason) {
  // Many rows sit one step outside a limit: port 65536, reason 256, transaction 4294967296 (one
  // above the largest uint32_t), 60001 milliseconds. " 5" and "+5" hold parseNumber to digits
  // only. The over-long --funcmap has an even count of valid digits, so nothing but the length
  // limit can refuse it.
  const Args cases[] = {
      {"--listen", "127.0.0.1"},
      {"--listen", ":1500"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "127.0.0.1:-1"},
      {"--listen", "127.0.0.1:"},
      {"--listen", "::1:0"},
      {"--listen", "[::1]0"},
      {"--listen", "[::1"},
      {"--auth", "no"},
      {"--abort-txn", "3"},
      {"--abort-txn", "0:17"},
      {"--abort-txn", "3:0"},
      {"--abort-object-txn", "x:2"},
      {"--abort-object-txns", "3"},
      {"--abort-object-txns", "0:15"},
      {"--abort-object-txns", "3:0"},
      {"--abort-object-txns", "all:15"},
      {"--abort-txn", "3:256"},
      {"--abort-txn", "some:2"},
      {"--abort-txn", "4294967296:2"},
      {"--drop-after", "0"},
      {"--drop-after", "x"},
      {"--once"},
      {"--delay", "60001"},
      {"--delay", " 5"},
      {"--delay", "+5"},
      {"--funcmap", ""},
      {"--funcmap", "F7B"},
      {"--funcmap", "G7"},
      {"--funcmap", std::string(2 * kMaxFuncMapBytes + 2, 'F')},
      {"--crc-mode", "3"},
      {"--max-sessions", "0"},
      {"--txn-group-limit", "0"},
      {"--txn-group-limit", "65536"},
      {"--compression", "0"},
      {"--compression", "4"},
      {"--compression", "yes"},
      {"--defer-vote", "0"},
      {"--defer-vote", "x"},
      {"--volumes", "0"},
      {"--volumes", "10000"},
      {"--mount-delay", "60001"},
      {"--ask-volume", "0"},
      {"--ask-volume", "1000001"},
      {"--volumes", "2", "--nqr-paths", "0"},
      {"--volumes", "2", "--nqr-paths", "65"},
      {"--nqr-paths", "2"},  // without --volumes
      {"--max-sessions", "4097"},
      {"--max-sessions", "99999999999999999999999"},
      {"--unknown"},
      {"--delay"},
      {"--data-dir", ""},
  };
  for (const Args& args : cases) {
    ServeSettings s;
    std::string error;
    // withDir matters here: without the directory a row could be refused for its absence and pass
    // without its own switch being tested.
    EXPECT_FALSE(parseServeSettings(withDir(args), &s, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
  ServeSettings s;
  std::string error;
  // The only list here without a directory. Its --listen is valid, so the reason has to name the
  // missing switch.
  EXPECT_FALSE(parseServeSettings({"--listen", "127.0.0.1:0"}, &s, &error));
  EXPECT_NE(error.find("--data-dir"), std::string::npos) << error;
}

// The switches that shape the answers of the schedule verbs.
TEST(ServeSettings, ScheduleAnswersAreNoneUnlessGiven) {
  ServeSettings s;
  std::string error;
  ASSERT_TRUE(parseServeSettings(withDir({}), &s, &error)) << error;
  EXPECT_FALSE(s.schedule.refuseStartOp);
  EXPECT_EQ(s.schedule.modeAnswer, -1);
  EXPECT_EQ(s.schedule.retries, -1);
  EXPECT_EQ(s.schedule.retryPeriod, -1);
  EXPECT_EQ(s.schedule.queryPeriod, -1);
  // Parses into the same object again: a success replaces all of it, so the values above cannot
  // leak into the checks below.
  ASSERT_TRUE(parseServeSettings(withDir({"--refuse-startop", "--sched-mode-answer", "3",
                                          "--sched-retries", "0", "--sched-retry-period", "32767",
                                          "--sched-query-period", "2"}),
                                 &s, &error))
      << error;
  EXPECT_TRUE(s.schedule.refuseStartOp);
  EXPECT_EQ(s.schedule.modeAnswer, 3);
  // 0 is a real answer and must not be confused with -1, which stands for none.
  EXPECT_EQ(s.schedule.retries, 0);
  EXPECT_EQ(s.schedule.retryPeriod, 32767);
  EXPECT_EQ(s.schedule.queryPeriod, 2);
  // 32768 is one above the limit. "-1" is refused for its sign, so none can be had only by leaving
  // the switch out. --refuse-startop takes no value, so "yes" is read as the next switch and is
  // unknown.
  for (const Args& args : {Args{"--sched-retries", "32768"}, Args{"--sched-mode-answer", "-1"},
                           Args{"--sched-query-period"}, Args{"--refuse-startop", "yes"}}) {
    EXPECT_FALSE(parseServeSettings(withDir(args), &s, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Covers the address and the name of the agent together, then shows that the role stays off in a
// plain parse.
TEST(ServeSettings, StorageAgentSwitchesNameItsServerAndItsName) {
  ServeSettings s;
  std::string error;
  ASSERT_TRUE(parseServeSettings(
                  withDir({"--storage-agent", "127.0.0.1:1500", "--agent-name", "AGENT1"}),
                  &s, &error))
      << error;
  EXPECT_TRUE(s.storageAgent);
  EXPECT_EQ(s.agentServerHost, "127.0.0.1");
  EXPECT_EQ(s.agentServerPort, 1500);
  EXPECT_EQ(s.agentName, "AGENT1");
  ServeSettings plain;
  ASSERT_TRUE(parseServeSettings(withDir({}), &plain, &error)) << error;
  EXPECT_FALSE(plain.storageAgent);

  // Port 0 is refused here although --listen accepts it. The last row has 65 characters, one more
  // than the limit, and "two words" fails on its blank.
  const std::vector<std::string> bad[] = {
      {"--storage-agent"},
      {"--storage-agent", "127.0.0.1"},
      {"--storage-agent", "127.0.0.1:0"},
      {"--storage-agent", "127.0.0.1:70000"},
      {"--agent-name", ""},
      {"--agent-name", "two words"},
      {"--agent-name", std::string(65, 'A')},
  };
  for (const auto& args : bad) {
    // Adds the row's value, or the switch itself when it stands alone, to a failure message from
    // this round.
    SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
    ServeSettings t;
    // error is shared by the rounds, so it is emptied first; otherwise the reason from an earlier
    // row would satisfy the check at the end.
    error.clear();
    EXPECT_FALSE(parseServeSettings(withDir(args), &t, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ServeSettings, RemoteStatusNamesTheEndOfEverySimulatedOperation) {
  ServeSettings s;
  std::string error;
  ASSERT_TRUE(parseServeSettings(withDir({}), &s, &error)) << error;
  EXPECT_FALSE(s.remoteStatusGiven);
  ASSERT_TRUE(parseServeSettings(withDir({"--remote-status", "6:42"}), &s, &error)) << error;
  EXPECT_TRUE(s.remoteStatusGiven);
  EXPECT_EQ(s.remoteStatus, 6);
  EXPECT_EQ(s.remoteReason, 42);
  // In turn: no colon, an empty reason, an empty status, each half one above a byte, and letters
  // in place of digits.
  for (const char* bad : {"6", "6:", ":1", "256:0", "1:256", "a:b"}) {
    ServeSettings t;
    EXPECT_FALSE(parseServeSettings(withDir({"--remote-status", bad}), &t, &error)) << bad;
    // The reason must name the switch, so a refusal for some other cause does not pass.
    EXPECT_NE(error.find("--remote-status"), std::string::npos) << error;
  }
  ServeSettings t;
  // With no value at all the parser stops before it looks for the colon, a different exit from the
  // rows above.
  EXPECT_FALSE(parseServeSettings(withDir({"--remote-status"}), &t, &error));
}

}  // namespace
}  // namespace server
