// vltc's console against a vltserver child: the line editor of the loop on a
// pseudo-terminal, a sign-on whose password the terminal never shows, the
// pick list of a restore on redirected input, and HELP.
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/terminal_vltc_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

// Each test gets its own root, server child and client install from SpineCase. A test that backs
// up or restores files also calls makeTree, after which tree is the backup source and into the
// restore target; until then both strings are empty.
class ConsoleVltc : public SpineCase {
 protected:
  // An ASSERT that fails in here leaves only this helper, so the calling test carries on and fails
  // later on files that are not there.
  void makeTree() {
    tree = root.path() + "/tree";
    into = root.path() + "/into";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(into.c_str(), 0755), 0);
    // The temporary streams close at the end of their statements, so both files are complete
    // before a backup reads them.
    std::ofstream(tree + "/a.txt") << "first file\n";
    std::ofstream(tree + "/b.txt") << "second file\n";
  }
  // The restored copy of a file of the tree, wherever under into it went.
  std::string restored(const std::string& name) {
    // The search goes by file name alone and stops at the first match, so names must be unique
    // under into. "(none)" keeps a missing file apart from an empty one, which gives "".
    for (const auto& e : std::filesystem::recursive_directory_iterator(into))
      if (e.path().filename() == name) {
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
      }
    return "(none)";
  }
  std::string tree, into;
};

TEST_F(ConsoleVltc, LoopEditsRecallsAndQuitsOnCtrlC) {
  startServer();
  // Appending keeps the options already in vlt.opt, and it has to happen before the child is
  // started on the next line.
  std::ofstream(installDir + "/vlt.opt", std::ios::app) << "EDITOR YES\n";
  TerminalVltc vltc(installDir, {"loop", "-password=secret1"}, environment());
  ASSERT_TRUE(vltc.expect("Session established with the server.")) << vltc.screen;
  ASSERT_TRUE(vltc.typeUnechoed("show version\r")) << vltc.screen;
  ASSERT_TRUE(vltc.expect("Backup-archive command-line client")) << vltc.screen;
  // ESC [ A is the up-arrow key. No carriage return goes with it, so the recalled line is checked
  // while still being edited, and the \r further down runs it a second time.
  ASSERT_TRUE(vltc.typeUnechoed("\x1b[A"));
  ASSERT_TRUE(vltc.expect("show version")) << vltc.screen;
  ASSERT_TRUE(vltc.typeUnechoed("\r"));
  ASSERT_TRUE(vltc.expect("Backup-archive command-line client")) << vltc.screen;
  // Byte 3 is Ctrl-C; the loop has to end with exit code 0, not as a process killed by a signal.
  ASSERT_TRUE(vltc.typeUnechoed("\x03"));
  EXPECT_EQ(vltc.finish(), 0) << vltc.screen;
}

TEST_F(ConsoleVltc, PromptedPasswordIsUpperCasedAndNeverShown) {
  sysExtra = "  PASSWORDACCESS PROMPT\n";
  startServer();
  TerminalVltc vltc(installDir, {"query", "session"}, environment());
  ASSERT_TRUE(vltc.expect("Password for ALPHA")) << vltc.screen;
  ASSERT_TRUE(vltc.typeUnechoed("secret1\r"));
  EXPECT_EQ(vltc.finish(), 0) << vltc.screen;
  // The sign-on has to succeed first, or the missing password below would prove little. Both
  // spellings are searched because the typed one and its upper-case form could each be echoed.
  EXPECT_NE(vltc.screen.find("Session established with the server."), std::string::npos)
      << vltc.screen;
  EXPECT_EQ(vltc.screen.find("secret1"), std::string::npos) << vltc.screen;
  EXPECT_EQ(vltc.screen.find("SECRET1"), std::string::npos) << vltc.screen;
}

TEST_F(ConsoleVltc, ExpiredPasswordIsChangedThroughTheDialog) {
  sysExtra = "  PASSWORDACCESS PROMPT\n";
  std::string output;
  // The password is given on standard input in upper case and marked expired before the server
  // starts on dataDir.
  ASSERT_EQ(runVltserver({"set-password", "--data-dir", dataDir, "ALPHA", "--password-file", "-",
                          "--expired"},
                         "SECRET1\n", &output),
            0)
      << output;
  startServer();
  {
    // The block ends the terminal client before the last command starts a client of its own.
    TerminalVltc vltc(installDir, {"query", "session"}, environment());
    ASSERT_TRUE(vltc.expect("Password for ALPHA")) << vltc.screen;
    ASSERT_TRUE(vltc.typeUnechoed("secret1\r"));
    ASSERT_TRUE(vltc.expect("The password has expired.")) << vltc.screen;
    ASSERT_TRUE(vltc.expect("Password for ALPHA")) << vltc.screen;
    // The current password is typed twice: once to sign on, then again to authorise the change.
    ASSERT_TRUE(vltc.typeUnechoed("secret1\r"));
    ASSERT_TRUE(vltc.expect("Enter the new password: ")) << vltc.screen;
    ASSERT_TRUE(vltc.typeUnechoed("fresh22\r"));
    ASSERT_TRUE(vltc.expect("Enter the new password again: ")) << vltc.screen;
    ASSERT_TRUE(vltc.typeUnechoed("fresh22\r"));
    EXPECT_EQ(vltc.finish(), 0) << vltc.screen;
    EXPECT_EQ(vltc.screen.find("fresh22"), std::string::npos) << vltc.screen;
    EXPECT_EQ(vltc.screen.find("FRESH22"), std::string::npos) << vltc.screen;
  }
  std::string out, err;
  // A new client signing on with fresh22 shows that the server kept the change, beyond what the
  // dialog reported.
  EXPECT_EQ(run({"query", "session", "-password=fresh22"}, "", &out, &err), 0) << out << err;
}

TEST_F(ConsoleVltc, RestorePickWorksTheMarkedLinesOnly) {
  startServer();
  makeTree();
  std::string out, err;
  ASSERT_EQ(run({"selective", tree + "/*", "-password=secret1"}, "", &out, &err), 0) << out << err;
  // C cancels: nothing is restored.
  run({"restore", "-pick", "-filesonly", tree + "/*", into + "/", "-password=secret1"}, "C\n", &out,
      &err);
  // Only the files are checked after the cancel, not the exit code. An empty into also means that
  // a b.txt found later came from the second run.
  EXPECT_EQ(restored("a.txt"), "(none)") << out << err;
  EXPECT_EQ(restored("b.txt"), "(none)") << out << err;
  // Line 2 (b.txt, in name order) marked and accepted.
  int code = run({"restore", "-pick", "-filesonly", tree + "/*", into + "/", "-password=secret1"},
                 "2\nO\n", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_NE(out.find("Restore: pick the objects to restore"), std::string::npos) << out;
  EXPECT_EQ(restored("a.txt"), "(none)") << out << err;
  EXPECT_EQ(restored("b.txt"), "second file\n") << out << err;
}

TEST_F(ConsoleVltc, HelpQueryPrintsTheQuerySections) {
  // copy_file throws if the target already exists or its EN_US directory is missing, which fails
  // the test.
  std::filesystem::copy_file(std::string(VLT_BIN_DIR) + "/EN_US/vltc.hlp",
                             installDir + "/EN_US/vltc.hlp");
  startServer();
  std::string out, err;
  int code = run({"help", "query", "-password=secret1"}, "", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  for (const char* section : {"2.15 QUERY ARCHIVE", "2.16 QUERY BACKUP", "2.17 QUERY FILESPACE",
                              "2.18 QUERY SESSION"})
    EXPECT_NE(out.find(section), std::string::npos) << section << "\n" << out;
  // QUERY covers 2.15 to 2.18, so the heading of 2.19 must be absent: the output has to stop at
  // the end of the topic.
  EXPECT_EQ(out.find("2.19 RESTORE FILES"), std::string::npos) << out;
  // A number as the topic selects a message: 1051 gives the text of VLM1051E.
  code = run({"help", "1051", "-password=secret1"}, "", &out, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_NE(out.find("VLM1051E The password cannot be empty."), std::string::npos) << out;
}

}  // namespace
}  // namespace vltc_test
