// vltadmc against a vltserver child: a command on the command line, the
// interactive confirmation, a macro that commits all or nothing, console mode
// ended by HALT from a second vltadmc, the sign-on failures, the output file,
// the replies cut into small verbs, and the password kept out of
// /proc/<pid>/cmdline and environ. (VltcChild runs VLTC_PROGRAM, which this
// target names vltadmc.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "programs/vltadmc/pty_test_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace {

using vltc_test::VltcChild;

constexpr const char* kAdmin = "ADMIN1";
constexpr const char* kAdminPassword = "ADMPW1";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VltadmcCase : public vltc_test::SpineCase {
 protected:
  // Waits (bounded) until the server's log holds text.
  bool logged(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(vltc_test::kWaitSeconds);
    while (readAll(dataDir + "/vltserver.log").find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  void SetUp() override {
    SpineCase::SetUp();
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver({"register-admin", "--data-dir", dataDir, kAdmin, "--password-file", "-"},
                           std::string(kAdminPassword) + "\n", &output),
              0)
        << output;
  }
  std::vector<std::string> signOn(std::vector<std::string> words, const char* password = "admpw1") {
    std::vector<std::string> args = {"-id=admin1", std::string("-pa=") + password};
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
  // A node is registered as the catalogue says: through the server itself.
  bool nodeKnown(const std::string& node) {
    std::string out;
    run(signOn({"query", "node", node}), "", &out);
    return out.find(node + " ") != std::string::npos;
  }
  // True once nothing accepts connections on the server's port (at most 30 s).
  bool serverGone() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool refused = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
      close(fd);
      if (refused) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
};

TEST_F(VltadmcCase, QueryNodeOnTheCommandLinePrintsTheTable) {
  for (const char* chunk : {"0", "3"}) {
    SCOPED_TRACE(chunk);
    server.reset();
    port = 0;
    startServer(std::string(chunk) == "0" ? std::vector<std::string>{}
                                          : std::vector<std::string>{"--resp-chunk", chunk});
    std::string out, err;
    EXPECT_EQ(run(signOn({"query", "node"}), "", &out, &err), 0) << out << err;
    // The catalogue shows five-digit numbers without their first digit.
    EXPECT_NE(out.find("VLM18000I Administrative Command Line Interface"), std::string::npos) << out;
    EXPECT_NE(out.find("Node Name"), std::string::npos) << out;
    EXPECT_NE(out.find("ALPHA"), std::string::npos) << out;
    EXPECT_NE(out.find("STANDARD"), std::string::npos) << out;
    EXPECT_NE(out.find("VLM8002I"), std::string::npos) << out;
  }
}

TEST_F(VltadmcCase, UnknownCommandShowsTheServersMessageAndEndsThree) {
  startServer();
  std::string out;
  EXPECT_EQ(run(signOn({"frobnicate", "all"}), "", &out), 3) << out;
  EXPECT_NE(out.find("QNE2000E"), std::string::npos) << out;
  EXPECT_NE(out.find("VLM8001I"), std::string::npos) << out;
  // "QUI" is not QUIT: it goes to the server, which does not know it.
  EXPECT_EQ(run(signOn({}), "qui\nquit\n", &out), 3) << out;
  EXPECT_NE(out.find("QNE2000E"), std::string::npos) << out;
}

TEST_F(VltadmcCase, NoMatchEndsElevenAndAPatternSelects) {
  startServer();
  std::string out;
  EXPECT_EQ(run(signOn({"query", "node", "zz*"}), "", &out), 11) << out;
  EXPECT_NE(out.find("QNE2034E"), std::string::npos) << out;
  EXPECT_EQ(run(signOn({"query", "node", "al?ha"}), "", &out), 0) << out;
  EXPECT_NE(out.find("ALPHA"), std::string::npos) << out;
}

TEST_F(VltadmcCase, InteractiveRemoveNodeAsksAndOnlyYesRemoves) {
  startServer();
  std::string out;
  EXPECT_EQ(run(signOn({}), "remove node alpha\nn\nquit\n", &out), 0) << out;
  EXPECT_NE(out.find("QNE2065W"), std::string::npos) << out;
  EXPECT_TRUE(nodeKnown("ALPHA"));
  // End of input at the question is No.
  EXPECT_EQ(run(signOn({}), "remove node alpha\n", &out), 0) << out;
  EXPECT_TRUE(nodeKnown("ALPHA"));
  EXPECT_EQ(run(signOn({}), "remove node alpha\ny\nquit\n", &out), 0) << out;
  EXPECT_NE(out.find("QNE2061I"), std::string::npos) << out;
  EXPECT_FALSE(nodeKnown("ALPHA"));
}

TEST_F(VltadmcCase, MacroOfRegistrationsWithOneFailingRegistersNone) {
  startServer();
  std::string macro = root.path() + "/register.mac";
  std::ofstream(macro) << "register node n1 p1\nregister node n2 p2\nregister node alpha p3\n"
                          "register node n3 p4\n";
  std::string out;
  EXPECT_EQ(run(signOn({"macro", macro}), "", &out), 3) << out;
  EXPECT_NE(out.find("QNE2062E"), std::string::npos) << out;
  EXPECT_NE(out.find("VLM8029E"), std::string::npos) << out;
  for (const char* node : {"N1", "N2", "N3"}) EXPECT_FALSE(nodeKnown(node)) << node;
  // The same macro without the failing line commits all of it at its end.
  std::ofstream(macro) << "register node n1 p1\nregister node n2 p2\n";
  EXPECT_EQ(run(signOn({"macro", macro}), "", &out), 0) << out;
  EXPECT_TRUE(nodeKnown("N1"));
  EXPECT_TRUE(nodeKnown("N2"));
  // REGISTER NODE's password reaches neither the log nor the output.
  std::string log = readAll(dataDir + "/vltserver.log");
  EXPECT_EQ(log.find(" p1"), std::string::npos);
  EXPECT_EQ(log.find(" P1"), std::string::npos);
  EXPECT_NE(log.find("register node n1 ****"), std::string::npos) << log;
}

TEST_F(VltadmcCase, ConsoleModeShowsOtherSessionsAndEndsZeroAtHalt) {
  startServer({"--alias-halt", "STOPNOW"});
  VltcChild console;
  ASSERT_TRUE(console.start(installDir, signOn({"-consolemode"}), environment()));
  ASSERT_TRUE(logged("console feed of administrator ADMIN1 started"));
  std::string out;
  EXPECT_EQ(run(signOn({"query", "option"}), "", &out), 0) << out;
  EXPECT_NE(out.find("STOPNOW"), std::string::npos) << out;
  EXPECT_TRUE(console.waitFor("query option")) << console.out << console.err;
  // The alias halts the server as HALT does: no reply, every session ends.
  EXPECT_EQ(run(signOn({"-checkaliashalt", "stopnow"}), "", &out), 0) << out;
  EXPECT_EQ(console.finish(), 0) << console.out << console.err;
  EXPECT_TRUE(serverGone());
}

TEST_F(VltadmcCase, SignOnFailures) {
  startServer();
  std::string out, err;
  EXPECT_EQ(run(signOn({"query", "node"}, "wrong1"), "", &out, &err), 137) << out << err;
  EXPECT_NE(out.find("VLM8023E"), std::string::npos) << out;
  // A node's name and password do not make an administrator.
  EXPECT_NE(run({"-id=alpha", "-pa=secret1", "query", "node"}, "", &out), 0) << out;
}

// An administrator registered and one whose password the server's owner
// resets sign on with their own passwords; the password before the reset and
// a registration over an existing name are refused.
TEST_F(VltadmcCase, RegisteredAndResetAdministratorsSignOnOnlyWithTheirPasswords) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"register-admin", "--data-dir", dataDir, "ADMIN2",
                                     "--password-file", "-"},
                                    "SECOND2\n", &output),
            0)
      << output;
  ASSERT_EQ(vltc_test::runVltserver({"set-password", "--data-dir", dataDir, "--admin", kAdmin,
                                     "--password-file", "-"},
                                    "RESET3\n", &output),
            0)
      << output;
  // The name is taken: the registration fails and leaves the password as reset.
  EXPECT_NE(vltc_test::runVltserver({"register-admin", "--data-dir", dataDir, "admin1",
                                     "--password-file", "-"},
                                    "OTHER4\n", &output),
            0)
      << output;
  startServer();
  const struct {
    const char* id;
    const char* password;
    int rc;
    const char* message;
  } cases[] = {
      {"admin2", "second2", 0, ""},
      {"admin1", "reset3", 0, ""},
      {"admin1", "admpw1", 137, "VLM8023E"},  // the password before the reset
      {"admin1", "other4", 137, "VLM8023E"},  // the refused registration's
      {"admin2", "reset3", 137, "VLM8023E"},  // another administrator's
      {"admin3", "second2", 53, "VLM8034E"},  // never registered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.password);
    std::string out, err;
    EXPECT_EQ(run({std::string("-id=") + c.id, std::string("-pa=") + c.password, "query", "node"},
                  "", &out, &err),
              c.rc)
        << out << err;
    if (c.rc == 0) {
      EXPECT_NE(out.find("ALPHA"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      EXPECT_EQ(out.find("ALPHA"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find(c.password), std::string::npos) << out;
  }
}

TEST_F(VltadmcCase, OptionErrorsEnd255) {
  startServer();
  std::string out, err;
  const std::vector<std::vector<std::string>> cases = {
      {"-id=admin1", "-pa=admpw1", "-outfile=", "query", "node"},
      {"-id=admin1", "-pa=admpw1", "-displaymode=wide", "query", "node"},
      {"-id=admin1", "-pa=admpw1", "-tcpport=1", "query", "node"},
      {"-id=admin1", "query", "node"},
  };
  for (const auto& args : cases) {
    EXPECT_EQ(run(args, "", &out, &err), 255) << args[2] << out << err;
    EXPECT_EQ(out.find("Node Name"), std::string::npos) << out;
  }
}

TEST_F(VltadmcCase, OutputFileTakesEverythingInCommandMode) {
  startServer();
  std::string file = root.path() + "/out.txt";
  std::string out;
  EXPECT_EQ(run(signOn({"-outfile=" + file, "query", "node"}), "", &out), 0) << out;
  EXPECT_EQ(out.find("Administrative Command Line Interface"), std::string::npos) << out;
  EXPECT_EQ(out.find("ALPHA"), std::string::npos) << out;
  std::string written = readAll(file);
  // The banner: 18000, then 15755 and 15756 on one line.
  EXPECT_NE(written.find("Administrative Command Line Interface"), std::string::npos) << written;
  EXPECT_NE(written.find("Copyright Morvane 2026. VLM15756I All rights reserved.\n\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find("ALPHA"), std::string::npos) << written;
  EXPECT_NE(written.find("VLM8002I"), std::string::npos) << written;
  // An output file that cannot be opened: 8021 and 8 in command mode.
  EXPECT_EQ(run(signOn({"-outfile=" + root.path() + "/none/out.txt", "query", "node"}), "", &out), 8) << out;
  EXPECT_NE(out.find("VLM8021E"), std::string::npos) << out;
}

TEST_F(VltadmcCase, PasswordIsNeitherInTheArgumentsNorInTheEnvironment) {
  startServer();
  VltcChild console;
  ASSERT_TRUE(console.start(installDir, signOn({"-consolemode"}), environment()));
  ASSERT_TRUE(logged("console feed of administrator ADMIN1 started"));
  std::string proc = "/proc/" + std::to_string(console.pid());
  std::string cmdline = readAll(proc + "/cmdline");
  std::string environ = readAll(proc + "/environ");
  EXPECT_NE(cmdline.find("-pa"), std::string::npos);
  for (const char* secret : {"admpw1", "ADMPW1"}) {
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
    EXPECT_EQ(environ.find(secret), std::string::npos);
  }
  EXPECT_EQ(environ.find("VLTADMC_PA_"), std::string::npos);
  EXPECT_EQ(readAll(dataDir + "/vltserver.log").find("ADMPW1"), std::string::npos);
  kill(console.pid(), SIGINT);
  EXPECT_EQ(console.finish(), 0) << console.out << console.err;
  EXPECT_NE(console.out.find("VLM8035W"), std::string::npos) << console.out;
}

TEST_F(VltadmcCase, AnExpiredPasswordIsChangedAtTheTerminalAndTheCommandRuns) {
  std::string output;
  ASSERT_EQ(vltc_test::runVltserver({"set-password", "--data-dir", dataDir, "--admin", kAdmin, "--expired",
                                     "--password-file", "-"},
                                    std::string(kAdminPassword) + "\n", &output),
            0)
      << output;
  startServer();
  std::vector<std::string> env = environment();
  std::vector<std::string> args = {VLTC_PROGRAM, "-id=admin1", "-pa=admpw1", "query", "node"};
  admin_test::PtyChild child([&]() -> std::string {
    if (chdir(installDir.c_str()) != 0) _exit(126);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.expect("The password has expired.")) << child.screen;
  ASSERT_TRUE(child.expect("Enter the password:")) << child.screen;
  ASSERT_TRUE(child.typeSecret("admpw1\n"));
  ASSERT_TRUE(child.expect("Enter the new password:")) << child.screen;
  ASSERT_TRUE(child.typeSecret("newpw2\n"));
  ASSERT_TRUE(child.expect("Enter the new password again:")) << child.screen;
  ASSERT_TRUE(child.typeSecret("newpw2\n"));
  child.result();
  EXPECT_EQ(child.exitCode(), 0) << child.screen;
  EXPECT_NE(child.screen.find("ALPHA"), std::string::npos) << child.screen;
  EXPECT_EQ(child.screen.find("newpw2"), std::string::npos) << child.screen;
  std::string out;
  EXPECT_EQ(run(signOn({"query", "node"}, "newpw2"), "", &out), 0) << out;
  EXPECT_EQ(run(signOn({"query", "node"}, "admpw1"), "", &out), 137) << out;
}

TEST_F(VltadmcCase, MountModeGetsOnlyTheEndRecordAtHalt) {
  startServer();
  VltcChild mount;
  ASSERT_TRUE(mount.start(installDir, signOn({"-mountmode"}), environment()));
  ASSERT_TRUE(logged("mount feed of administrator ADMIN1 started"));
  std::string out;
  EXPECT_EQ(run(signOn({"query", "node"}), "", &out), 0) << out;
  // Interactively HALT is asked about first; "y" halts.
  EXPECT_EQ(run(signOn({}), "halt\ny\n", &out), 0) << out;
  EXPECT_NE(out.find("QNE2066W"), std::string::npos) << out;
  EXPECT_EQ(mount.finish(), 0) << mount.out << mount.err;
  EXPECT_EQ(mount.out.find("query node"), std::string::npos) << mount.out;
  EXPECT_TRUE(serverGone());
}

TEST_F(VltadmcCase, QuietWithAnOutputFileLeavesTheConsoleEmpty) {
  startServer();
  std::string file = root.path() + "/quiet.txt";
  std::string out;
  EXPECT_EQ(run(signOn({"-quiet", "-outfile=" + file}), "register node n9 pw9\nquery node\nquit\n", &out), 0)
      << out;
  EXPECT_EQ(out.find("ALPHA"), std::string::npos) << out;
  EXPECT_EQ(out.find("Administrative Command Line Interface"), std::string::npos) << out;
  std::string written = readAll(file);
  EXPECT_NE(written.find("ALPHA"), std::string::npos) << written;
  // The typed input shows among the output, a password hidden.
  EXPECT_NE(written.find("query node\n"), std::string::npos) << written;
  EXPECT_NE(written.find("register node n9 ****\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("pw9"), std::string::npos) << written;
  EXPECT_NE(written.find("N9"), std::string::npos) << written;
}

TEST_F(VltadmcCase, ConsoleModeGetsTheEndRecordWhenTheServerIsStoppedBySignal) {
  startServer();
  VltcChild console;
  ASSERT_TRUE(console.start(installDir, signOn({"-consolemode"}), environment()));
  ASSERT_TRUE(logged("console feed of administrator ADMIN1 started"));
  EXPECT_EQ(server->stop(), 0);
  // The server sends the end record before it cuts the sessions, as at HALT.
  EXPECT_EQ(console.finish(), 0) << console.out << console.err;
  EXPECT_EQ(console.out.find("VLM8064E"), std::string::npos) << console.out;
}

TEST_F(VltadmcCase, InterruptAtThePromptEndsWithTheHighestCode) {
  startServer();
  VltcChild loop;
  ASSERT_TRUE(loop.start(installDir, signOn({}), environment()));
  loop.write("frobnicate\nquery node\n");
  // The second command's table: the first one's code is in the exit status.
  ASSERT_TRUE(loop.waitFor("ALPHA")) << loop.out;
  kill(loop.pid(), SIGINT);
  EXPECT_EQ(loop.finish(), 3) << loop.out << loop.err;
  EXPECT_NE(loop.out.find("VLM8035W"), std::string::npos) << loop.out;
  EXPECT_NE(loop.out.find("VLM8002I Highest return code was 3."), std::string::npos) << loop.out;
}

TEST_F(VltadmcCase, AnOutputFileThatCannotOpenLeavesInteractiveModeAtEight) {
  startServer();
  std::string out;
  EXPECT_EQ(run(signOn({"-echo", "-outfile=" + root.path() + "/none/out.txt"}), "query node\nquit\n", &out), 8)
      << out;
  EXPECT_NE(out.find("VLM8022W"), std::string::npos) << out;
  EXPECT_NE(out.find("ALPHA"), std::string::npos) << out;
  // ECHO lists the processing options first.
  EXPECT_NE(out.find("Mode: interactive mode"), std::string::npos) << out;
}

TEST_F(VltadmcCase, ALostSessionIsSignedOnAgainBeforeTheNextCommand) {
  startServer();
  VltcChild loop;
  ASSERT_TRUE(loop.start(installDir, signOn({}), environment()));
  loop.write("query node\n");
  ASSERT_TRUE(loop.waitFor("ALPHA")) << loop.out;
  ASSERT_EQ(server->stop(), 0);
  auto again = std::make_unique<vltc_test::ServerProcess>(dataDir);
  ASSERT_TRUE(again->start({}, "127.0.0.1:" + std::to_string(port)));
  server = std::move(again);
  loop.write("query node beta*\n");
  EXPECT_TRUE(loop.waitFor("QNE2034E")) << loop.out << loop.err;
  loop.write("quit\n");
  EXPECT_EQ(loop.finish(), 11) << loop.out << loop.err;
  EXPECT_EQ(vltc_test::countOf(loop.out, "Session established with the server"), 2) << loop.out;
}

}  // namespace
