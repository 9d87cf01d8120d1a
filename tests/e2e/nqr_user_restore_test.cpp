// The client's no-query restore run by an unprivileged user: a vltserver
// child (port 0) holds a small tree owned by the test user, and a child
// process that runs as that user (as root the child drops to the test user
// for good; otherwise it is the user running the tests) restores "<tree>/*"
// through the restore controller. The tree comes back equal in bytes, modes
// and times and owned by the user; an object whose stored owner is root is
// restored all the same, owned by the user and without its set-uid bit, and
// one stored in a group the user may not give keeps the user's group; and a
// destination the user cannot write fails each object with its numbered
// code, raises the process return code and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/return_code.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_test_support.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/platform/privilege_test_support.h"
#include "common/restore/restore_constants.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/nqr_client_dest.h"
#include "tests/e2e/nqr_test_support.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

using nqr_test::listing;
using objectstore_test::Bytes;

constexpr char kNode[] = "NQRUSER";
constexpr char kPassword[] = "SECRET7";
// Stored with root as its owner and the set-uid bit in its mode.
constexpr char kFromRoot[] = "/sub/from-root";
// Stored with the user as its owner but root's group, which the user may
// not give it.
constexpr char kRootGroup[] = "/sub/root-group";

// The user the restore runs as.
struct Restorer {
  uid_t uid = 0;
  gid_t gid = 0;
  bool drop = false;  // the child becomes the user (the tests run as root)
};

// The child's result: its output, or a note that it did not end in time.
struct Outcome {
  bool ended = false;
  int status = -1;
  std::string output;
};

// Runs body in a child process as the restorer and returns what it wrote.
// The wait is bounded: a child still running after the limit is killed.
Outcome runAs(const Restorer& who, const std::function<std::string()>& body,
              std::chrono::seconds limit = std::chrono::seconds(120)) {
  Outcome out;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return out;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return out;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    if (who.drop && !platform_test::becomeUser(who.uid, who.gid)) _exit(99);
    std::string text = body();
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(pipeFds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000))) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) {
      out.ended = true;
      break;
    }
    out.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (!out.ended) kill(pid, SIGKILL);
  waitpid(pid, &out.status, 0);
  return out;
}

// What the front end is shown: one line per object failure and access
// question ("failed <path> <code>", "denied <path> <code>"), and the count
// of objects restored. A question of access is answered "skip this file"
// (144), as the user does who cannot change the destination. Called on the
// message loop's thread only.
class FrontEnd : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    if (msg->msgID == kMsgRestored) ++restored;
    if (msg->msgID == kMsgAccessDenied) static_cast<DccTaskletMsgFileError*>(msg)->answer = 144;
    if (msg->msgID == kMsgFailedRs || msg->msgID == kMsgAccessDenied) {
      auto* named = static_cast<DccTaskletMsgName*>(msg);
      lines += std::string(msg->msgID == kMsgFailedRs ? "failed " : "denied ") +
               (named->hlName != nullptr ? named->hlName : "") +
               (named->llName != nullptr ? named->llName : "") + " " + std::to_string(named->rc) + "\n";
    }
    return 140;
  }
  int restored = 0;
  std::string lines;
};

class NqrUserRestore : public nqr_test::ClientCase {
 protected:
  NqrUserRestore() : ClientCase(platform_test::kTestUserDirMode) {}

  void SetUp() override {
    options.commRestartDuration = 0;
    options.resourceUtilization = 1;
    setUpNode(kNode, kPassword);
    if (HasFatalFailure()) return;
    if (geteuid() == 0) {
      // As root (CI) the restore runs as the test user; it must be there.
      platform_test::TestUser user = platform_test::testUser();
      ASSERT_TRUE(user.found) << "the test user " << platform_test::kTestUserName
                              << " is missing (scripts/install_deps.sh makes it)";
      who = {user.uid, user.gid, true};
    } else {
      who = {getuid(), getgid(), false};
    }
    serve({});
    if (HasFatalFailure()) return;
    tree = data.path() + "/tree";
    makeTree();
    if (HasFatalFailure()) return;
    backUp();
  }
  // A directory or file of the tree, owned by the restorer.
  void own(const std::string& path) { ASSERT_EQ(lchown(path.c_str(), who.uid, who.gid), 0) << path; }
  void writeFile(const std::string& rel, const std::string& bytes, mode_t mode, time_t mtime) {
    std::string path = tree + rel;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    own(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
  }
  void makeTree() {
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    own(tree);
    for (const char* d : {"/sub", "/sub/deep", "/private"}) {
      ASSERT_EQ(mkdir((tree + d).c_str(), 0755), 0);
      own(tree + d);
    }
    ASSERT_EQ(chmod((tree + "/private").c_str(), 0700), 0);
    writeFile("/a.txt", "alpha\n", 0644, 1700001000);
    writeFile("/empty", "", 0600, 1700002000);
    writeFile("/big.bin", nqr_test::textAndNoise(200000, 1, 1024, 7), 0640, 1700003000);
    writeFile("/sub/run.sh", "#!/bin/sh\necho hi\n", 0750, 1700004000);
    writeFile("/sub/deep/c.dat", nqr_test::textAndNoise(40000, 2, 1024, 7), 0444, 1700005000);
    writeFile("/private/key", "only mine", 0400, 1700006000);
    writeFile(kFromRoot, "made by root", 04755, 1700007000);
    writeFile(kRootGroup, "in root's group", 0640, 1700008000);
    for (const char* d : {"/sub/deep", "/sub", "/private"}) {
      timeval tv[2] = {{1700000500, 0}, {1700000500, 0}};
      ASSERT_EQ(utimes((tree + d).c_str(), tv), 0);
    }
  }

  // The tree in one transaction; the record of kFromRoot names root (uid
  // and gid 0) as the owner, that of kRootGroup root's group.
  void backUp() {
    backUpTree(SIZE_MAX, [](const std::string& path, Attrib* a) {
      if (path == kFromRoot) a->dep.uid = a->dep.gid = 0;
      if (path == kRootGroup) a->dep.gid = 0;
    });
  }

  // In the child, as the restorer: its own session and controller restore
  // "<tree>/*" with SUBDIR yes into dst; the child writes "rc=<code>", the
  // count of objects restored and what the front end was shown.
  std::string restoreAsUser(const std::string& dst) {
    // The parent's session stays the parent's: the child signs on afresh.
    firstSess = new_SessionObject(&options, 1);
    if (firstSess == nullptr) return "rc=no session\n";
    int rc = CheckSession(firstSess, 0);
    if (rc != 0) return "rc=sign-on " + std::to_string(rc) + "\n";
    RestoreSpec_t* s = treeRequest(dst);
    FrontEnd front;
    GlobalRC::Instance()->clearAllRC();
    if (initController(1) != 0) return "rc=controller\n";
    controller->setOutputObject(&front, 0, 1, 0);
    controller->getRestGlobalDataObject()->replaceMode.store(2);
    controller->getRestGlobalDataObject()->replaceAnswer.store(1);
    if (controller->addRequest(s, 1) != 0) return "rc=request\n";
    controller->boolRequest(kRcSetInputComplete);
    int loopRc = controller->waitTillComplete();
    if (!restore_test::waitFor([&] { return done.load() == 1; })) return "rc=not done\n";
    rc = controller->getRetCode();
    if (rc == 0) rc = loopRc;
    return "rc=" + std::to_string(rc) + "\nprocess=" + std::to_string(GlobalRC::Instance()->get()) +
           "\nrestored=" + std::to_string(front.restored) + "\n" + front.lines;
  }

  Outcome restoreInto(const std::string& dst) {
    return runAs(who, [&] { return restoreAsUser(dst); });
  }

  Restorer who;
};

std::string lineOf(const std::string& output, const std::string& key) {
  return platform_test::probeValue(output, key);
}

// The user's own tree comes back whole: bytes, modes (read-only files and a
// directory only the owner may enter among them), times and the owner. The
// writer gives no owner it may not give and says nothing of it: the object
// stored as root's is restored, owned by the user, with its mode (less the
// set-uid bit, which goes only with the owner the record names) and times;
// the one in root's group is restored in the user's group, and no object
// fails.
TEST_F(NqrUserRestore, TheUsersTreeComesBackEqualAndOwnedByTheUser) {
  std::string dst = data.path() + "/restored";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  own(dst);
  Outcome out = restoreInto(dst);
  ASSERT_TRUE(out.ended) << "the restore did not end within the limit";
  ASSERT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0) << out.status << "\n" << out.output;
  const std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  EXPECT_EQ(lineOf(out.output, "rc"), "0") << out.output << log;
  EXPECT_EQ(lineOf(out.output, "process"), "0") << out.output;
  EXPECT_EQ(out.output.find("failed "), std::string::npos) << out.output;
  EXPECT_EQ(out.output.find("denied "), std::string::npos) << out.output;

  std::map<std::string, std::string> want = listing(tree, true), got = listing(dst, true);
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [path, line] : want)
    if (path != kFromRoot) {
      EXPECT_EQ(got[path], line) << path;
    }

  struct stat st {};
  ASSERT_EQ(lstat((dst + kFromRoot).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, who.uid);
  EXPECT_EQ(st.st_gid, who.gid);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the set-uid bit stayed on a file the record says root owns";
  EXPECT_EQ(st.st_mtime, 1700007000);
  EXPECT_EQ(serve_test::readFile(dst + kFromRoot), "made by root");
}

// A destination directory the user may not write into: each file that
// goes straight into it is put to the front end as access denied (106) and
// skipped at the user's answer; each directory, and what lies below it,
// fails as a directory that cannot be made (167, shown as 951). No object
// is restored, the process return code says errors (12), nothing crashes
// and nothing is left behind.
TEST_F(NqrUserRestore, ADestinationTheUserCannotWriteFailsEachObjectWithItsCode) {
  std::string dst = data.path() + "/closed";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  // Root's directory when the child drops to the test user; the user's own
  // without write permission otherwise.
  if (!who.drop) {
    ASSERT_EQ(chmod(dst.c_str(), 0555), 0);
  }
  Outcome out = restoreInto(dst);
  if (!who.drop) chmod(dst.c_str(), 0755);
  ASSERT_TRUE(out.ended) << "the restore did not end within the limit";
  ASSERT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0)
      << "the restore crashed: " << out.status << "\n" << out.output;
  const std::string log = serve_test::readFile(dataDir + "/vltserver.log");
  ASSERT_NE(lineOf(out.output, "rc"), "") << out.output << log;
  EXPECT_EQ(lineOf(out.output, "restored"), "0") << out.output;
  EXPECT_EQ(lineOf(out.output, "process"), "12") << out.output;

  std::vector<std::string> want, got;
  for (const auto& [path, line] : listing(tree, true)) {
    const bool atTop = path.find('/', 1) == std::string::npos;
    want.push_back(atTop && line[0] == 'f' ? "denied " + dst + path + " 106" : "failed " + dst + path + " 951");
  }
  for (size_t at = 0; at < out.output.size();) {
    size_t end = out.output.find('\n', at);
    std::string line = out.output.substr(at, end - at);
    if (line.rfind("denied ", 0) == 0 || line.rfind("failed ", 0) == 0) got.push_back(line);
    at = end == std::string::npos ? out.output.size() : end + 1;
  }
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want) << out.output;
  EXPECT_TRUE(listing(dst, true).empty());
}

}  // namespace
