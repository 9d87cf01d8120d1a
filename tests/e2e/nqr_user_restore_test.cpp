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
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/backup/net_attrib_header.h"
#include "common/comm/logon.h"
#include "common/comm/session.h"
#include "common/comm/session_check.h"
#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/files/attrib.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_test_support.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/platform/password_file.h"
#include "common/platform/privilege_test_support.h"
#include "common/platform/setuid.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_writer_test_support.h"
#include "common/verbs/fs_verbs.h"
#include "common/verbs/txn_verbs.h"
#include "standins/server/serve_test_support.h"
#include "tests/e2e/nqr_client_dest.h"
#include "tests/e2e/objectstore_test_support.h"

namespace {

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

Bytes netAttrib(const Attrib& a) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, &a);
  uint8_t dep[200];
  int n = AttribDepToNetDep(dep, &a.dep);
  return Bytes(reinterpret_cast<const char*>(&hdr), sizeof hdr) +
         Bytes(reinterpret_cast<const char*>(dep), static_cast<size_t>(n));
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = (i / 1024) % 2 == 0 ? static_cast<char>('a' + i % 7) : static_cast<char>(x);
  }
  return s;
}

// Every entry below root as "type mode mtime size uid:gid content-hash",
// by its path.
void listTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>* out) {
  DIR* d = opendir((root + rel).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    std::string path = rel + "/" + name;
    struct stat st;
    if (lstat((root + path).c_str(), &st) != 0) continue;
    std::string line = std::string(S_ISDIR(st.st_mode) ? "d " : "f ") + std::to_string(st.st_mode & 07777) +
                       " " + std::to_string(st.st_mtime) + " " +
                       std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_size) + " " +
                       std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode))
      line += " " + std::to_string(std::hash<std::string>{}(serve_test::readFile(root + path)));
    (*out)[path] = line;
    if (S_ISDIR(st.st_mode)) listTree(root, path, out);
  }
}
std::map<std::string, std::string> listing(const std::string& root) {
  std::map<std::string, std::string> out;
  listTree(root, "", &out);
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

class NqrUserRestore : public restore_test::RestoreCase {
 protected:
  void SetUp() override {
    savedPerms = platform::replaceExtPerms(nullptr);
    psSetpswdA();
    options.tcpBuffSize = 32768;
    options.commMethod = kCommMethodTcpIp;
    snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
    snprintf(options.nodeName, sizeof options.nodeName, "%s", kNode);
    snprintf(options.password, sizeof options.password, "%s", kPassword);
    options.passwordAccess = kPwPrompt;
    options.commRestartDuration = 0;
    options.replace = 2;
    options.resourceUtilization = 1;
    RestoreCase::SetUp();
    if (HasFatalFailure()) return;
    psSetThreadMode(1);
    operations::rcSetSessionSeams(nullptr);
    restore::rsStopRecording();
    if (geteuid() == 0) {
      // As root (CI) the restore runs as the test user; it must be there.
      platform_test::TestUser user = platform_test::testUser();
      ASSERT_TRUE(user.found) << "the test user " << platform_test::kTestUserName
                              << " is missing (scripts/install_deps.sh makes it)";
      who = {user.uid, user.gid, true};
    } else {
      who = {getuid(), getgid(), false};
    }
    dataDir = data.path() + "/server";
    ASSERT_EQ(serve_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, kNode, "--password-file", "-"},
                  std::string(kPassword) + "\n"),
              0);
    server = std::make_unique<serve_test::ServerProcess>(dataDir);
    ASSERT_TRUE(server->start({})) << server->printed();
    options.tcpPort = server->port();
    delete_SessionObject(firstSess);
    firstSess = new_SessionObject(&options, 1);
    ASSERT_NE(firstSess, nullptr);
    ASSERT_EQ(CheckSession(firstSess, 0), 0);
    tree = data.path() + "/tree";
    makeTree();
    if (HasFatalFailure()) return;
    backUp();
  }
  void TearDown() override {
    RestoreCase::TearDown();
    server.reset();
    psSetThreadMode(0);
    vltFree(platform::replaceExtPerms(savedPerms), __FILE__, __LINE__);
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
    writeFile("/big.bin", pattern(200000, 1), 0640, 1700003000);
    writeFile("/sub/run.sh", "#!/bin/sh\necho hi\n", 0750, 1700004000);
    writeFile("/sub/deep/c.dat", pattern(40000, 2), 0444, 1700005000);
    writeFile("/private/key", "only mine", 0400, 1700006000);
    writeFile(kFromRoot, "made by root", 04755, 1700007000);
    writeFile(kRootGroup, "in root's group", 0640, 1700008000);
    for (const char* d : {"/sub/deep", "/sub", "/private"}) {
      timeval tv[2] = {{1700000500, 0}, {1700000500, 0}};
      ASSERT_EQ(utimes((tree + d).c_str(), tv), 0);
    }
  }

  int sendVerb(const Bytes& verb) {
    uint8_t* buffer = firstSess->sessGetBufferP();
    if (buffer == nullptr) return -72;
    memcpy(buffer, verb.data(), verb.size());
    return firstSess->sessSendVerb(buffer);
  }

  // The tree into the file space named by its own path, directories before
  // what they hold, with the attribute records of the files on disk; the
  // record of kFromRoot names root (uid and gid 0) as the owner, that of
  // kRootGroup root's group.
  void backUp() {
    ASSERT_EQ(cuFSAdd(firstSess, tree.c_str(), "EXT4", nullptr, 0, '/', 0, 0, 0), 0);
    std::vector<std::string> paths;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
      DIR* d = opendir((tree + rel).c_str());
      ASSERT_NE(d, nullptr);
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) {
        paths.push_back(rel + "/" + n);
        struct stat st;
        if (lstat((tree + rel + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(rel + "/" + n);
      }
    };
    walk("");
    ASSERT_EQ(cuBeginTxn(firstSess), 0);
    for (const std::string& path : paths) {
      size_t slash = path.rfind('/');
      fileSpecPtr spec(fmNewFileSpec(tree.c_str(), path.substr(0, slash).c_str(), path.substr(slash).c_str()));
      Attrib a{};
      ASSERT_EQ(fioGetAttrib(spec.get(), &a, 0), 0) << path;
      const bool dir = (a.type & kAttrKindMask) == kAttrKindDirectory;
      if (path == kFromRoot) a.dep.uid = a.dep.gid = 0;
      if (path == kRootGroup) a.dep.gid = 0;
      objectstore_test::Names n;
      n.fsId = 1;
      n.fsName = tree;
      n.node = kNode;
      n.owner = "";
      n.hl = path.substr(0, slash + 1);
      n.ll = path.substr(slash + 1);
      n.objType = dir ? 2 : 1;
      // The streams carry no ACL block: the mode bits are the whole ACL.
      a.dep.aclSize = 0;
      a.dep.aclChecksum = 0;
      n.objInfo = netAttrib(a);
      std::string content = dir ? "" : serve_test::readFile(tree + path);
      n.sizeEstimate = content.size();
      ASSERT_EQ(sendVerb(objectstore_test::backInsNormEnhanced(n)), 0) << path;
      if (!dir) {
        restore_test::Bytes c(content.begin(), content.end());
        restore_test::Bytes part = restore_test::wirePart(restore_test::fileStream(c), {});
        for (size_t at = 0; at < part.size(); at += 30000) {
          size_t len = std::min<size_t>(30000, part.size() - at);
          ASSERT_EQ(sendVerb(objectstore_test::dataVerb(Bytes(part.begin() + at, part.begin() + at + len))), 0);
        }
      }
    }
    uint8_t vote = 1, reason = 0;
    ASSERT_EQ(cuEndTxn(firstSess, &vote, &reason), 0);
    ASSERT_EQ(vote, 1);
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
    RestoreSpec_t* s = spec(kFuncRestore, 1);
    s->fileSpec = fmNewFileSpec(tree.c_str(), "", "/*");
    s->fileSpec->fsID = 1;
    s->destFileSpec = nqrClientDestination(s->fileSpec, dst);
    s->procSubDirs = kNqrSubDirsYes;
    s->preservePath = 1;
    dateSetMinusInfinite(&s->pitDate);
    dateSetMinusInfinite(&s->nqrRestartDate);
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

  core_test::TempDir data{platform_test::kTestUserDirMode};
  std::string dataDir, tree;
  std::unique_ptr<serve_test::ServerProcess> server;
  extPerms* savedPerms = nullptr;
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

  std::map<std::string, std::string> want = listing(tree), got = listing(dst);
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
  for (const auto& [path, line] : listing(tree)) {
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
  EXPECT_TRUE(listing(dst).empty());
}

}  // namespace
