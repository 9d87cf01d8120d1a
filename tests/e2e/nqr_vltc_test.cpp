// vltc's no-query restore of a tree against a vltserver that puts the
// stream's questions to it: media mounts of removable volumes, asked on the
// console when TAPEPROMPT is on and never asked when it is off; the volume
// question of --ask-volume, answered and the stream going on; and a stream
// offered a second data path, shared by two of vltc's sessions. Mounted or
// shared, the tree comes back equal.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

// The console's question before the server waits for a volume, and the
// line that asks for its answer (1 waits for the mount).
constexpr char kMountQuestion[] = "A volume must be mounted.";
constexpr char kMountAnswerPrompt[] = "Select a number, or A to abort:";

class NqrVltc : public RestoreVltc {
 protected:
  // The catalogue served again by a vltserver with these switches; its log
  // then tells of this server only.
  void serve(const std::vector<std::string>& switches) {
    server.reset();
    port = 0;
    ::truncate((dataDir + "/vltserver.log").c_str(), 0);
    startServer(switches);
  }
  // The tree backed up in transactions of two objects at most on a server
  // of `volumes` removable volumes, so that its objects lie on all of them.
  void backUpOnVolumes(int volumes) {
    serve({"--volumes", std::to_string(volumes), "--txn-group-limit", "2"});
    backUp();
  }
  std::vector<std::string> restoreArgs() const {
    return {"restore", tree + "/*", dst + "/", "-subdir=yes", "-tapeprompt=yes",
            "-password=secret1"};
  }
  std::string serverLog() { return readAll(dataDir + "/vltserver.log"); }

  // A restore whose mount questions are each answered "1" (wait for the
  // mount) when they come: the number of questions; out, err and the exit
  // code kept.
  int restoreAnsweringMounts(int* exitCode) {
    out.clear();
    err.clear();
    VltcChild child;
    EXPECT_TRUE(child.start(installDir, restoreArgs(), environment()));
    int questions = 0;
    // waitFor is false once vltc has closed its streams: the restore ended.
    while (questions < 10 && child.waitFor(kMountAnswerPrompt)) {
      ++questions;
      out += child.out;
      err += child.err;
      child.out.clear();
      child.err.clear();
      child.write("1\n");
    }
    *exitCode = child.finish();
    out += child.out;
    err += child.err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    return questions;
  }
};

TEST_F(NqrVltc, MountsAreAskedOnTheConsoleOnlyWithTapePromptAndTheTreeComesBack) {
  if (HasFatalFailure()) return;
  backUpOnVolumes(2);
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("TAPEPROMPT YES: one question per volume, each answered wait");
    serve({"--volumes", "2", "--mount-delay", "50"});
    int code = -1;
    const int questions = restoreAnsweringMounts(&code);
    EXPECT_EQ(code, 0) << out << err << serverLog();
    EXPECT_EQ(questions, 2) << out;
    EXPECT_EQ(countOf(out, kMountQuestion), 2) << out;
    // Each question names its volume and the server's device class.
    EXPECT_NE(out.find("Volume: VLT0001\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Volume: VLT0002\n"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "Device: VLTFILE\n"), 2) << out;
    // Its menu is the mount's own: no key is asked for on this restore.
    EXPECT_EQ(out.find("encryption key"), std::string::npos) << out;
    EXPECT_EQ(serverLog().find("mount of"), std::string::npos) << serverLog();
    expectSameTree(tree, dst + "/tree");
  }
  {
    SCOPED_TRACE("TAPEPROMPT NO: nothing asked, the server mounts by itself");
    dst = root.path() + "/dst2";
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    serve({"--volumes", "2", "--mount-delay", "50"});
    // No answer on the input: a question would find its end and abort.
    EXPECT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes", "-tapeprompt=no"}), 0)
        << out << err << serverLog();
    EXPECT_EQ(countOf(out, kMountQuestion), 0) << out;
    EXPECT_EQ(countOf(out, kMountAnswerPrompt), 0) << out;
    EXPECT_EQ(serverLog().find("MediaMountResp"), std::string::npos) << serverLog();
    expectSameTree(tree, dst + "/tree");
  }
}

// The server asks for the first volume's name before the third object;
// vltc's answer reaches it and the stream goes on to its end. (The console
// answers a first-volume question from BACKUPSETNAME, which a restore from
// the server cannot give, so the name goes back empty and vltc stops the
// restore itself after that answer: the tree is not compared here.)
TEST_F(NqrVltc, TheServersVolumeQuestionIsAnsweredAndTheStreamGoesOn) {
  if (HasFatalFailure()) return;
  backUp();
  if (HasFatalFailure()) return;
  serve({"--ask-volume", "3"});
  EXPECT_NE(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes"}), -1)
      << "vltc did not end\n" << out << err;
  const std::string log = serverLog();
  EXPECT_EQ(countOf(log, "GetVolumeInfoResp: volume type "), 1) << log;
  EXPECT_EQ(log.find("no GetVolumeInfoResp"), std::string::npos) << log;
  std::map<std::string, Seen> objects;
  walk(tree, "", &objects);
  EXPECT_NE(log.find("the no-query restore stream ends (reason 0) after sending " +
                     std::to_string(objects.size()) + " objects"),
            std::string::npos)
      << log;
  // The objects before the question are back whole.
  EXPECT_EQ(readAll(dst + "/tree/a.txt"), readAll(tree + "/a.txt"));
}

// The first stream offers a second path after its first object; vltc, at a
// resource utilization that allows more sessions, starts a further one
// carrying the stream's stamp, and the two share the volumes: each sends
// objects, and together they send every object once.
TEST_F(NqrVltc, AStreamOfferingASecondPathIsSharedByTwoSessions) {
  if (HasFatalFailure()) return;
  backUpOnVolumes(2);
  if (HasFatalFailure()) return;
  sysExtra = "  RESOURCEUTILIZATION 4\n";
  serve({"--nqr-paths", "2", "--volumes", "2"});
  EXPECT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes"}), 0)
      << out << err << serverLog();
  expectSameTree(tree, dst + "/tree");

  const std::string log = serverLog();
  EXPECT_EQ(log.find("no further stream of the split came"), std::string::npos) << log;
  unsigned total = 0, firsts = 0;
  std::set<unsigned> sending;
  for (size_t at = log.find("the no-query restore stream ends"); at != std::string::npos;
       at = log.find("the no-query restore stream ends", at + 1)) {
    // "<date> <time> UTC session N: the no-query restore stream ends ..."
    const size_t line = log.rfind(" UTC session ", at);
    ASSERT_NE(line, std::string::npos) << log;
    const std::string text = log.substr(line, log.find('\n', at) - line);
    unsigned session = 0, reason = 99, sent = 0;
    ASSERT_EQ(sscanf(text.c_str(),
                     " UTC session %u: the no-query restore stream ends (reason %u) after "
                     "sending %u objects",
                     &session, &reason, &sent),
              3)
        << text;
    EXPECT_EQ(reason, 0u) << text;
    firsts += text.find("as the first stream of a split") != std::string::npos;
    total += sent;
    if (sent > 0) sending.insert(session);
  }
  EXPECT_EQ(firsts, 1u) << log;
  EXPECT_EQ(sending.size(), 2u) << "the stream was not shared by two sessions\n" << log;
  // The tree's objects, each sent once.
  std::map<std::string, Seen> objects;
  walk(tree, "", &objects);
  EXPECT_EQ(total, objects.size()) << "an object went twice or not at all\n" << log;
  EXPECT_EQ(log.find("matches no restartable restore"), std::string::npos) << log;
}

}  // namespace
}  // namespace vltc_test
