// CANCEL PROCESS, MONITOR PROCESS, SET EVENT and TEST VM of vltc against a
// vltserver child: scripted remote operations (--remote-ops) listed to a
// registered administrator, one cancelled and one followed to its end; an
// archived file held and released around DELETE ARCHIVE.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

// A message of severity E or S among the texts.
bool hasError(const std::string& text) {
  for (size_t at = text.find("VLM"); at != std::string::npos; at = text.find("VLM", at + 3)) {
    size_t end = at + 3;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at + 3 && end < text.size() && (text[end] == 'E' || text[end] == 'S')) return true;
  }
  return false;
}

class ProcessVltc : public SpineCase {
 protected:
  // The administrator's sign-on answers, then the rest.
  static std::string asAdmin(const std::string& rest) { return "ADMIN1\nADMINPW1\n" + rest; }
  void registerAdmin() {
    std::string output;
    ASSERT_EQ(runVltserver({"register-admin", "--data-dir", dataDir, "ADMIN1", "--password-file", "-"},
                           "ADMINPW1\n", &output),
              0)
        << output;
  }
};

TEST_F(ProcessVltc, CancelLeavesTheChosenOperationCancelledAndMonitorFollowsTheOtherToItsEnd) {
  registerAdmin();
  ASSERT_FALSE(HasFatalFailure());
  const std::string ops = root.path() + "/ops.txt";
  std::ofstream(ops) << "11 TOKA 1 1 /nas/vol1 - - - - - 4096 ALPHA ADMIN1"
                        " 1,1000,25,0,0 1,2500,60,0,0 2,4096,100,0,0\n"
                        "12 TOKB 1 2 /nas/vol2 - - - - - 4096 ALPHA ADMIN1 1,10,1,0,0\n";
  startServer({"--remote-ops", ops});
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> flags = {"-password=secret1", "-testflags=enablescriptinput"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  };
  std::string out, err;
  EXPECT_EQ(run(with({"cancel", "process"}), asAdmin("2\n"), &out, &err), 0) << out << err;
  EXPECT_EQ(countOf(out, "Entry 1:"), 1) << out;
  EXPECT_EQ(countOf(out, "Entry 2:"), 1) << out;
  EXPECT_EQ(countOf(out, "/nas/vol2"), 1) << out;
  EXPECT_EQ(out.find("Destination:"), std::string::npos) << "no destination, no line\n" << out;

  // The next listing shows the second one cancelled; quitting it fails.
  EXPECT_NE(run(with({"cancel", "process"}), asAdmin("q\n"), &out, &err), 0) << out << err;
  const size_t second = out.find("Entry 2:");
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find("Status:       cancelled", second), std::string::npos) << out;
  EXPECT_NE((out + err).find("VLM1074E"), std::string::npos) << out << err;

  EXPECT_EQ(run(with({"monitor", "process"}), asAdmin("1\n"), &out, &err), 0) << out << err;
  EXPECT_EQ(countOf(out, "Entry 1:"), 1) << out;
  EXPECT_FALSE(hasError(out + err)) << out << err;
  // The summary of the run the monitor followed.
  EXPECT_NE(out.find("Total number of objects"), std::string::npos) << out;
}

TEST_F(ProcessVltc, WithoutRemoteOperationsBothCommandsSaySoAndFail) {
  registerAdmin();
  ASSERT_FALSE(HasFatalFailure());
  startServer();
  ASSERT_FALSE(HasFatalFailure());
  for (const char* command : {"cancel", "monitor"}) {
    SCOPED_TRACE(command);
    std::string out, err;
    int code = run({command, "process", "-password=secret1", "-testflags=enablescriptinput"},
                   asAdmin(""), &out, &err);
    EXPECT_EQ(countOf(out + err, "VLM1324I"), 1) << out << err;
    EXPECT_EQ(countOf(out, "Entry 1:"), 0) << out;
    // The monitor's dispatcher reports its result once more.
    if (std::string(command) == "monitor") {
      EXPECT_NE(code, 0) << out << err;
    }
  }
}

TEST_F(ProcessVltc, AHoldKeepsAnArchivedFileUntilItIsReleased) {
  // Bit 30 of the function map: event-based retention.
  startServer({"--funcmap", funcMapWith(3, 0x02)});
  ASSERT_FALSE(HasFatalFailure());
  const std::string tree = root.path() + "/tree";
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  std::ofstream(tree + "/a.txt") << "held bytes\n";
  const std::string file = tree + "/a.txt";
  std::string out, err;
  ASSERT_EQ(run({"archive", file, "-password=secret1"}, "", &out, &err), 0) << out << err;
  ASSERT_EQ(run({"set", "event", "-type=hold", "-noprompt", file, "-password=secret1"}, "", &out,
                &err),
            0)
      << out << err;
  EXPECT_NE(run({"delete", "archive", file, "-noprompt", "-password=secret1"}, "", &out, &err), 0)
      << out << err;
  ASSERT_EQ(run({"set", "event", "-type=release", "-noprompt", file, "-password=secret1"}, "",
                &out, &err),
            0)
      << out << err;
  EXPECT_EQ(run({"delete", "archive", file, "-noprompt", "-password=secret1"}, "", &out, &err), 0)
      << out << err;
}

TEST_F(ProcessVltc, TestVmQuitSignsOnAndSaysExit) {
  startServer();
  ASSERT_FALSE(HasFatalFailure());
  std::string out, err;
  EXPECT_EQ(run({"test", "vm", "q", "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_NE(out.find("Exit.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Session established with the server."), std::string::npos) << out;
}

}  // namespace
}  // namespace vltc_test
