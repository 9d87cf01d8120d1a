// vltcad as root in the foreground, from a temporary installation holding
// the built vltagent (or a fake one), a fake vltc and the catalogue: its
// listeners, the agent hand-off, the schedule ping, its registration with
// vltserver and its refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform/privilege_test_support.h"
#include "tests/e2e/agent_client.h"
#include "tests/e2e/vltcad_test_support.h"

namespace {

using cad_test::CadProcess;
using cad_test::readFile;
using cad_test::VerbConnection;
using cad_test::waitFor;

class CadCase : public vltc_test::SpineCase {
 protected:
  void SetUp() override {
    vltc_test::SpineCase::SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(geteuid(), 0u) << "vltcad runs as root only: run the tests as root";
    httpPort = 15000 + static_cast<int>(getpid() % 9000);
    // The daemon starts its children from its own directory: it runs from
    // the installation through a link.
    program = installDir + "/vltcad";
    ASSERT_EQ(symlink(VLTCAD_PROGRAM, program.c_str()), 0);
  }
  void TearDown() override { cad.stop(); }

  void withAgent() { ASSERT_EQ(symlink(VLTAGENT_PROGRAM, (installDir + "/vltagent").c_str()), 0); }
  void writeScript(const std::string& name, const std::string& body) {
    const std::string path = installDir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  // vlt.sys for the server on port (or nowhere), the daemon in the
  // foreground, and the lines given.
  void options(const std::string& extra, const std::vector<std::string>& flags = {}) {
    sysExtra = "  WEBPORTS 0 0\n  HTTPPORT " + std::to_string(httpPort) + "\n  TESTFLAGS NODETACH\n";
    for (const std::string& f : flags) sysExtra += "  TESTFLAGS " + f + "\n";
    sysExtra += extra;
    pointAt(port != 0 ? port : 1);
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
  }
  std::vector<std::string> env() const { return environment(); }
  std::string webLog() const { return readFile(logDir + "/vltwebcl.log"); }
  std::string errorLog() const { return readFile(logDir + "/vlterror.log"); }
  // Starts the daemon and waits for its listener of the label.
  int startCad(const std::string& label = "TCP/IP") {
    EXPECT_TRUE(cad.start(installDir, env(), program));
    int found = 0;
    EXPECT_TRUE(waitFor([&] { return (found = cad_test::listenerPort(webLog(), label)) > 0; }, 60))
        << webLog() << cad.errors();
    return found;
  }
  // One verb to the TCP verb port: the answer's bytes (empty: none).
  cad_test::Bytes exchange(int to, const cad_test::Bytes& verb, bool* closed = nullptr) {
    VerbConnection c;
    EXPECT_TRUE(c.connectTo(to));
    EXPECT_TRUE(c.send(verb));
    return c.receive(60, closed);
  }
  std::string listCads() {
    std::string out;
    EXPECT_EQ(vltc_test::runVltserver({"list-cads", "--data-dir", dataDir}, "", &out), 0) << out;
    return out;
  }

  CadProcess cad;
  int httpPort = 0;
  std::string program;
};

TEST_F(CadCase, StartsItsListenersRegistersAndHandsOffToTheAgent) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
  withAgent();
  options("");
  int tcp = startCad();
  ASSERT_GT(tcp, 0);
  ASSERT_TRUE(waitFor([&] { return cad_test::listenerPort(webLog(), "HTTP") > 0; }));
  const std::string log = webLog();
  EXPECT_NE(log.find("VLM13000I Client Acceptor Daemon"), std::string::npos) << log;
  EXPECT_NE(log.find("Version 6, Release 1, Level 5.0"), std::string::npos) << log;
  EXPECT_NE(log.find("VLM13378I Managed services:   Webclient\n"), std::string::npos) << log;
  EXPECT_EQ(cad_test::listenerPort(log, "TCP/IP v6"), 0);
  // The registration: no address, the TCP verb port.
  ASSERT_TRUE(waitFor([&] { return listCads().find("node=ALPHA") != std::string::npos; }));
  EXPECT_NE(listCads().find("node=ALPHA address= port=" + std::to_string(tcp) + " "), std::string::npos)
      << listCads();

  cad_test::Bytes answer = exchange(tcp, cad_test::requestConnection());
  ASSERT_GE(answer.size(), 36u) << webLog() << cad.errors();
  EXPECT_EQ(answer.substr(0, 8), cad_test::Bytes("\x00\x00\x08\xA5\x00\x01\x03\x00", 8));
  EXPECT_EQ(cad_test::resultOf(answer), 0);
  const std::string agentPort = cad_test::answeredPort(answer);
  ASSERT_GT(atoi(agentPort.c_str()), 0) << agentPort;
  // The port answers diPing.
  agent_test::AgentClient gui;
  ASSERT_TRUE(gui.connectTo(atoi(agentPort.c_str())));
  ASSERT_TRUE(gui.send(agent_test::AgentClient::ping()));
  EXPECT_EQ(agent_test::AgentClient::typeOf(gui.receive()), 0x10A00u);
  // A second request while that agent runs: the same port, no new agent.
  cad_test::Bytes again = exchange(tcp, cad_test::requestConnection());
  EXPECT_EQ(cad_test::answeredPort(again), agentPort);
  // VLT_LOG reached the agent unchanged: its banner is in our log, once.
  EXPECT_EQ(vltc_test::countOf(webLog(), "VLM13000I Web Client Agent"), 1) << webLog();
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

// MANAGEDSERVICES NONE: the TCP verb listener and the registration only; no
// HTTP listener, no scheduler (the fake vltc would leave its mark).
TEST_F(CadCase, ManagedServicesNoneRunsOnlyTheVerbListenerAndTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
  withAgent();
  writeScript("vltc", "touch " + logDir + "/vltc-ran");
  options("  MANAGEDSERVICES NONE\n");
  int tcp = startCad();
  ASSERT_GT(tcp, 0);
  ASSERT_TRUE(waitFor([&] { return listCads().find("node=ALPHA") != std::string::npos; }))
      << webLog() << cad.errors();
  EXPECT_NE(listCads().find("node=ALPHA address= port=" + std::to_string(tcp) + " "), std::string::npos)
      << listCads();
  const std::string log = webLog();
  EXPECT_NE(log.find("VLM13378I Managed services: \n"), std::string::npos) << log;
  EXPECT_EQ(cad_test::listenerPort(log, "HTTP"), 0) << log;
  // The verb listener still hands off to the agent.
  cad_test::Bytes answer = exchange(tcp, cad_test::requestConnection());
  EXPECT_EQ(cad_test::resultOf(answer), 0) << webLog() << cad.errors();
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
  EXPECT_FALSE(std::filesystem::exists(logDir + "/vltc-ran"));
  EXPECT_EQ(cad_test::listenerPort(webLog(), "HTTP"), 0) << webLog();
}

TEST_F(CadCase, TestSwitchesSetTheListenersPortAndTheAnsweredPort) {
  withAgent();
  const int wanted = 20000 + static_cast<int>(getpid() % 10000);
  const int agentWanted = wanted + 3000;
  options("", {"DISABLECADREGISTRATION", "CADTCPPORT:" + std::to_string(wanted),
               "DIAGENTTCPPORT:" + std::to_string(agentWanted)});
  int tcp = startCad();
  EXPECT_GE(tcp, wanted);  // the next free port when that one is taken
  cad_test::Bytes answer = exchange(tcp, cad_test::requestConnection());
  EXPECT_EQ(cad_test::resultOf(answer), 0) << webLog() << errorLog();
  EXPECT_EQ(cad_test::answeredPort(answer), std::to_string(agentWanted));
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

TEST_F(CadCase, WithoutAnAgentTheAnswerIs3026AndOtherVerbsGetNone) {
  options("", {"DISABLECADREGISTRATION"});
  int tcp = startCad();
  cad_test::Bytes answer = exchange(tcp, cad_test::requestConnection());
  ASSERT_EQ(answer.size(), 38u) << webLog();
  EXPECT_EQ(answer.substr(18, 2), cad_test::Bytes("\x0B\xD2", 2));
  EXPECT_EQ(cad_test::answeredPort(answer), "0");
  EXPECT_NE(errorLog().find("Error starting Remote Client Agent."), std::string::npos) << errorLog();

  struct Case {
    const char* what;
    cad_test::Bytes verb;
  } cases[] = {
      {"diPing", agent_test::AgentClient::ping()},
      {"a ping while the timer does not wait", cad_test::schedPing("ALPHA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    EXPECT_EQ(exchange(tcp, c.verb, &closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

TEST_F(CadCase, ASilentConnectionIsClosedUnanswered) {
  options("", {"DISABLECADREGISTRATION"});
  int tcp = startCad();
  VerbConnection silent;
  ASSERT_TRUE(silent.connectTo(tcp));
  bool closed = false;
  EXPECT_EQ(silent.receive(90, &closed), "");
  EXPECT_TRUE(closed);
  // The daemon still serves.
  EXPECT_EQ(exchange(tcp, cad_test::requestConnection()).size(), 38u);
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

TEST_F(CadCase, ScheduleServiceStartsVltcWaitsForThePingAndErasesItsTimerFile) {
  // The fake scheduler reports the prompted mode and records each start.
  writeScript("vltc",
              "d=\"$(dirname \"$0\")\"\necho \"$1 $2\" >> \"$d/../vltc.args\"\n"
              "cat \"$2\" >> \"$d/../vltc.given\"; echo >> \"$d/../vltc.given\"\n"
              "printf 'VALID\\nPROMPTED \\n' > \"$2\"");
  options("  MANAGEDSERVICES SCHEDULE\n", {"DISABLECADREGISTRATION"});
  int tcp = startCad();
  ASSERT_TRUE(waitFor([&] { return webLog().find("VLM13378I") != std::string::npos; }));
  EXPECT_NE(webLog().find("VLM13378I Managed services:    Schedule  \n"), std::string::npos) << webLog();
  EXPECT_EQ(cad_test::listenerPort(webLog(), "HTTP"), 0);
  // After its first minute the daemon starts vltc, which asks for a prompt.
  ASSERT_TRUE(waitFor([&] { return webLog().find("VLM11338I") != std::string::npos; }, 150)) << webLog();
  const std::string given = readFile(root.path() + "/vltc.given");
  EXPECT_EQ(given, "PROMPTED " + std::to_string(tcp) + " \n");
  const std::string args = readFile(root.path() + "/vltc.args");
  ASSERT_EQ(vltc_test::countOf(args, "\n"), 1) << args;
  const std::string timerFile = args.substr(args.find(' ') + 1, args.find('\n') - args.find(' ') - 1);
  EXPECT_EQ(timerFile.rfind(logDir + "/cad/KvdTimer", 0), 0u) << timerFile;
  struct stat st;
  ASSERT_EQ(stat((logDir + "/cad").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A ping for another node changes nothing; the node's own starts vltc.
  bool closed = false;
  EXPECT_EQ(exchange(tcp, cad_test::schedPing("OTHER"), &closed), "");
  EXPECT_EQ(exchange(tcp, cad_test::schedPing("ALPHA"), &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(waitFor([&] { return vltc_test::countOf(readFile(root.path() + "/vltc.args"), "\n") == 2; }, 60))
      << webLog();
  EXPECT_TRUE(waitFor([&] { return vltc_test::countOf(webLog(), "VLM11338I") == 2; }, 60)) << webLog();
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
  EXPECT_NE(access(timerFile.c_str(), F_OK), 0);
  EXPECT_TRUE(std::filesystem::is_empty(logDir + "/cad"));
}

TEST_F(CadCase, RegistrationAnswersAndItsAbsence) {
  struct Case {
    const char* what;
    std::vector<std::string> server;
    std::vector<std::string> flags;
    std::vector<int> printed, absent;
    bool kept, connected;
  } cases[] = {
      {"node locked", {"--auth", "off", "--register-cad-rc", "500"}, {}, {1568, 1570}, {1569}, false, true},
      {"password expired", {"--auth", "off", "--register-cad-rc", "501"}, {}, {1569, 1570}, {1568}, false, true},
      {"no bit 33", {"--auth", "off", "--funcmap", ""}, {}, {}, {1568, 1569, 1570}, false, true},
      {"switched off", {"--auth", "off"}, {"DISABLECADREGISTRATION"}, {}, {1570}, false, false},
  };
  // vltserver's map without function 33 (byte 4, bit 0x40).
  std::string withoutRegistration;
  for (size_t i = 0; i < sizeof vserver::fmDbFuncBitmapDefault; ++i) {
    char two[3];
    snprintf(two, sizeof two, "%02X", vserver::fmDbFuncBitmapDefault[i] & (i == 4 ? 0xBF : 0xFF));
    withoutRegistration += two;
  }
  cases[2].server[3] = withoutRegistration;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(logDir);
    ASSERT_TRUE(std::filesystem::create_directory(logDir));
    chmod(logDir.c_str(), 0777);
    server.reset();
    port = 0;
    ASSERT_NO_FATAL_FAILURE(startServer(c.server));
    options("", c.flags);
    int tcp = startCad();
    ASSERT_GT(tcp, 0);
    if (c.connected) {
      // Done once the registration was answered, or the session ended.
      ASSERT_TRUE(waitFor([&] {
        const std::string serverLog = readFile(dataDir + "/vltserver.log");
        return serverLog.find("RegisterCad from") != std::string::npos ||
               serverLog.find("signed off") != std::string::npos;
      })) << readFile(dataDir + "/vltserver.log");
      waitFor([&] { return c.printed.empty() || webLog().find("VLM1570I") != std::string::npos; }, 20);
    }
    EXPECT_EQ(cad.stop(), 0) << cad.errors();
    const std::string log = webLog();
    for (int n : c.printed) EXPECT_NE(log.find("VLM" + std::to_string(n)), std::string::npos) << n << log;
    for (int n : c.absent) EXPECT_EQ(log.find("VLM" + std::to_string(n)), std::string::npos) << n << log;
    EXPECT_EQ(listCads().find("node=ALPHA") != std::string::npos, c.kept) << listCads();
    // This case's server: the log from its last start on.
    const std::string serverLog = readFile(dataDir + "/vltserver.log");
    const std::string own = serverLog.substr(serverLog.rfind("serve: listening"));
    EXPECT_EQ(own.find(": connected") != std::string::npos, c.connected) << own;
  }
}

TEST_F(CadCase, IPv6ListenersBesideTheIPv4Ones) {
  options("  COMMMETHOD V6TCPIP\n", {"DISABLECADREGISTRATION"});
  int v4 = startCad("TCP/IP");
  ASSERT_TRUE(waitFor([&] { return cad_test::listenerPort(webLog(), "HTTP") > 0; }));
  const std::string log = webLog();
  int v6 = cad_test::listenerPort(log, "TCP/IP v6");
  ASSERT_GT(v6, 0) << log;
  // The IPv4 listener asks for the IPv6 one's number, or takes the next free one.
  EXPECT_GE(v4, v6);
  EXPECT_GT(cad_test::listenerPort(log, "HTTP v6"), 0) << log;
  VerbConnection c;
  ASSERT_TRUE(c.connectTo(v6, "::1"));
  ASSERT_TRUE(c.send(cad_test::requestConnection()));
  EXPECT_EQ(c.receive().size(), 38u);
  EXPECT_EQ(cad.stop(), 0) << cad.errors() << errorLog();
}

TEST_F(CadCase, VltLogUnsetReachesTheChildrenAsTheErrorLogsDirectory) {
  // A fake agent that records VLT_LOG and hands off port 4321.
  writeScript("vltagent",
              "echo \"$VLT_LOG\" > \"$(dirname \"$0\")/../agent.env\"\n"
              "printf '6150 \\n4321\\n' > /proc/self/fd/$1\nexec sleep 60");
  const std::string errorDir = root.path() + "/errors";
  ASSERT_EQ(mkdir(errorDir.c_str(), 0755), 0);
  options("  ERRORLOGNAME " + errorDir + "/vlterror.log\n", {"DISABLECADREGISTRATION"});
  std::vector<std::string> environment = env();
  for (std::string& e : environment)
    if (e.rfind("VLT_LOG=", 0) == 0) e = "PWD=" + installDir;  // where the web log goes then
  ASSERT_TRUE(cad.start(installDir, environment, program));
  int tcp = 0;
  const std::string web = installDir + "/vltwebcl.log";
  ASSERT_TRUE(waitFor([&] {
    std::string all = readFile(web) + readFile(errorDir + "/vltwebcl.log");
    return (tcp = cad_test::listenerPort(all, "TCP/IP")) > 0;
  })) << cad.errors();
  cad_test::Bytes answer = exchange(tcp, cad_test::requestConnection());
  EXPECT_EQ(cad_test::answeredPort(answer), "4321");
  EXPECT_EQ(readFile(root.path() + "/agent.env"), errorDir + "\n");
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

TEST_F(CadCase, RefusedStarts) {
  // No IPv4 and no IPv6 listener: start-up ends.
  options("", {"DISABLETCPIPV4", "DISABLECADREGISTRATION"});
  ASSERT_TRUE(cad.start(installDir, env(), program));
  EXPECT_EQ(cad.waitExit(60), 255) << cad.errors();
  EXPECT_EQ(cad_test::listenerPort(webLog(), "TCP/IP"), 0);

  // No catalogue.
  std::filesystem::remove_all(installDir + "/EN_US");
  ASSERT_TRUE(cad.start(installDir, env(), program));
  EXPECT_NE(cad.waitExit(60), 0);
  EXPECT_NE(cad.errors().find("Execution terminated: CAD initialization failure\n Unable to open message text file.\n"),
            std::string::npos)
      << cad.errors();
}

TEST_F(CadCase, TheTestUserIsRefusedBeforeAnyListener) {
  platform_test::TestUser user = platform_test::testUser();
  ASSERT_TRUE(user.found) << "the test user vlttest is missing (scripts/install_deps.sh)";
  const std::string bin = testUserBinDir();
  ASSERT_FALSE(bin.empty());
  const std::string copy = platform_test::copyForTestUser(VLTCAD_PROGRAM, bin, "vltcad");
  ASSERT_FALSE(copy.empty());
  options("", {"DISABLECADREGISTRATION"});
  std::vector<std::string> environment = env();
  for (std::string& e : environment)
    if (e.rfind("LD_LIBRARY_PATH=", 0) == 0) e = "LD_LIBRARY_PATH=" + bin;
  ASSERT_TRUE(cad.start(installDir, environment, copy, user.uid, user.gid));
  EXPECT_EQ(cad.waitExit(60), 255) << cad.errors();
  EXPECT_NE(errorLog().find("Execution terminated: Only the root user may execute the Client Acceptor Daemon"),
            std::string::npos)
      << errorLog() << webLog() << cad.errors();
  EXPECT_EQ(cad_test::listenerPort(webLog(), "TCP/IP"), 0);
}

}  // namespace

namespace {

// The whole prompted cycle with the real vltc: the daemon starts vltc after
// its first minute, vltc registers the daemon's port with vltserver and asks
// for a prompt, vltserver pings the daemon at the window, and the daemon's
// next vltc runs the schedule's incremental.
TEST_F(CadCase, PromptedScheduleRunsThroughTheDaemonAndTheRealVltc) {
  ASSERT_EQ(symlink(VLTC_PROGRAM, (installDir + "/vltc").c_str()), 0);
  const std::string fixture = root.path() + "/fixture";
  ASSERT_EQ(mkdir(fixture.c_str(), 0755), 0);
  std::ofstream(fixture + "/first.txt") << "the first file\n";
  std::ofstream(fixture + "/second.txt") << "the second file\n";
  auto vltserver = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--data-dir", dataDir});
    std::string out;
    EXPECT_EQ(vltc_test::runVltserver(args, "", &out), 0) << out;
    return out;
  };
  vltserver({"define-schedule", "NIGHTLY", "START=+90", "ACTION=Incremental", "OBJECTS=" + fixture + "/*"});
  vltserver({"define-association", "NIGHTLY", "ALPHA"});
  ASSERT_NO_FATAL_FAILURE(startServer({"--auth", "off"}));
  options("  MANAGEDSERVICES SCHEDULE\n  SCHEDMODE PROMPTED\n  SCHEDLOGNAME " + logDir + "/vltsched.log\n",
          {"DISABLECADREGISTRATION"});
  int tcp = startCad();
  ASSERT_GT(tcp, 0);
  auto serverLog = [&] { return readFile(dataDir + "/vltserver.log"); };
  ASSERT_TRUE(waitFor([&] { return webLog().find("VLM11338I") != std::string::npos; }, 180))
      << webLog() << serverLog();
  EXPECT_NE(serverLog().find("ALPHA listens for prompts at 127.0.0.1 port " + std::to_string(tcp)),
            std::string::npos)
      << serverLog();
  ASSERT_TRUE(waitFor([&] { return serverLog().find("CSSchedPing sent") != std::string::npos; }, 180))
      << serverLog();
  ASSERT_TRUE(waitFor([&] { return vltserver({"list-objects"}).find("second.txt") != std::string::npos; }, 180))
      << serverLog() << webLog() << readFile(logDir + "/vltsched.log");
  const std::string objects = vltserver({"list-objects"});
  EXPECT_NE(objects.find("first.txt"), std::string::npos) << objects;
  EXPECT_TRUE(waitFor([&] { return vltserver({"list-events"}).find("NIGHTLY") != std::string::npos; }, 120))
      << vltserver({"list-events"});
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

}  // namespace

namespace {

// Runs a command through /bin/sh with the output to a file: the exit code.
int shell(const std::string& command) { return system(command.c_str()); }

// The daemon's HTTP front from outside: Python's http.client, curl and a
// raw socket against the IPv4 and IPv6 listeners.
TEST_F(CadCase, HttpFrontServesHubPagesFilesAndThePreview) {
  options("  COMMMETHOD V6TCPIP\n", {"DISABLECADREGISTRATION"});
  std::string jar;
  for (int i = 0; i < 100000; ++i) jar.push_back(static_cast<char>((i * 7919) >> 3));
  std::ofstream(installDir + "/vlt.jar", std::ios::binary) << jar;
  std::ofstream(logDir + "/vltprev.txt") << "the preview\n";
  int tcp4 = startCad("TCP/IP");
  int http4 = 0, http6 = 0;
  ASSERT_TRUE(waitFor([&] { return (http6 = cad_test::listenerPort(webLog(), "HTTP v6")) > 0; })) << webLog();
  ASSERT_TRUE(waitFor([&] { return (http4 = cad_test::listenerPort(webLog(), "HTTP")) > 0; })) << webLog();
  const int tcp6 = cad_test::listenerPort(webLog(), "TCP/IP v6");
  const std::string out = root.path() + "/http.out";

  // The hub page through Python's client: the IPv4 TCP verb port and the Host as codebase.
  const std::string host = "cadhost:" + std::to_string(http4);
  ASSERT_EQ(shell("PATH=/usr/bin:/bin python3 -c 'import http.client as h; c=h.HTTPConnection(\"127.0.0.1\"," +
                  std::to_string(http4) + "); c.putrequest(\"GET\",\"/BACLIENT\",skip_host=True); c.putheader(\"Host\",\"" +
                  host + "\"); c.endheaders(); r=c.getresponse(); print(r.status); print(r.read().decode())' > " + out),
            0);
  std::string page = readFile(out);
  EXPECT_EQ(page.rfind("200\n", 0), 0u) << page;
  EXPECT_NE(page.find("codebase = \"http://" + host + "\" tcpp = \"" + std::to_string(tcp4) + "\""), std::string::npos)
      << page;
  EXPECT_EQ(vltc_test::countOf(page, "<PARAM NAME=codebase VALUE=\"http://" + host + "/\">"), 2) << page;

  // The applet's archive through curl, byte for byte, and the preview.
  ASSERT_EQ(shell("curl -s -o " + out + " http://127.0.0.1:" + std::to_string(http4) + "/vlt.jar"), 0);
  EXPECT_TRUE(readFile(out) == jar);
  ASSERT_EQ(shell("curl -s -o " + out + " http://127.0.0.1:" + std::to_string(http4) + "/downprev.txt"), 0);
  EXPECT_EQ(readFile(out), "the preview\n");

  // The root's redirection, byte for byte.
  {
    VerbConnection c;
    ASSERT_TRUE(c.connectTo(http4));
    ASSERT_TRUE(c.send("GET / HTTP/1.0\nHost: h:1581\n\n"));
    EXPECT_EQ(c.receive(30), "HTTP/1.0 302 Redirected\nWWW-Authenticate: Basic\nServer: KVD_HTTP/0.1\n"
                             "Location: http://h:1581/BACLIENT\n\n\n");
  }
  // A client that leaves while the page is sent ends only its own thread.
  for (int i = 0; i < 3; ++i) {
    VerbConnection c;
    ASSERT_TRUE(c.connectTo(http4));
    ASSERT_TRUE(c.send("GET /BACLIENT HTTP/1.0\nHost: h\n\n"));
  }
  // The IPv6 listener shows its own TCP verb port and the local end as the agent's machine.
  {
    VerbConnection c;
    ASSERT_TRUE(c.connectTo(http6, "::1"));
    ASSERT_TRUE(c.send("GET /BACLIENT HTTP/1.0\nHost: [::1]:" + std::to_string(http6) + "\n\n"));
    const std::string v6page = c.receive(30);
    EXPECT_NE(v6page.find("<PARAM NAME=tcpp VALUE=\"" + std::to_string(tcp6) + "\">"), std::string::npos) << v6page;
    EXPECT_NE(v6page.find("<PARAM NAME=agent_machine VALUE=\"::1\">"), std::string::npos) << v6page;
    EXPECT_NE(v6page.find("<PARAM NAME=codebase VALUE=\"http://[::1]:" + std::to_string(http6) + "/\">"),
              std::string::npos);
  }
  ASSERT_EQ(shell("curl -s -o " + out + " http://127.0.0.1:" + std::to_string(http4) + "/MAIN"), 0);
  EXPECT_NE(readFile(out).find("<p><A HREF=BACLIENT>Morvane Depot Backup/Archive client</A>"), std::string::npos);
  EXPECT_EQ(cad.stop(), 0) << cad.errors();
}

}  // namespace
