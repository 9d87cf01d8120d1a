// What an ordinary user reaches of a node's backups: root backs up a tree
// that holds root's private files and files of the test user; the test user,
// signing on with the node's password, asks vltc for the tree on the classic
// and on the no-query road. Its requests carry its own name as the owner, so
// the server hands it its own objects only: root's files are neither offered
// nor written, the user's come back whole. Root, who acts for every owner,
// gets the whole tree. Archive copies are the archiving user's: the user
// retrieves none of those root made.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/platform/privilege_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

// The objects of the tree, relative to it, with their owner.
constexpr char kRootSecret[] = "/root.secret";     // root's, 0600
constexpr char kRootDir[] = "/rootdir";            // root's, 0700
constexpr char kRootInner[] = "/rootdir/inner";    // root's, 0600
constexpr char kMine[] = "/mine.txt";              // the user's, 0600
constexpr char kMineDir[] = "/minedir";            // the user's, 0755
constexpr char kMineInner[] = "/minedir/note";     // the user's, 0644
constexpr char kRootInMine[] = "/minedir/root.key";  // root's, 0600, in the user's directory

std::set<std::string> filesBelow(const std::string& top) {
  std::set<std::string> names;
  namespace fs = std::filesystem;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) names.insert(it->path().string().substr(top.size()));
  return names;
}

class OwnerRestore : public SpineCase {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the case backs up as root and restores as the test user";
    user = platform_test::testUser();
    ASSERT_TRUE(user.found) << "the test user " << platform_test::kTestUserName
                            << " is missing (scripts/install_deps.sh makes it)";
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + kRootDir).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + kMineDir).c_str(), 0755), 0);
    ASSERT_EQ(chown((tree + kMineDir).c_str(), user.uid, user.gid), 0);
    writeFile(tree + kRootSecret, "root's secret\n", 0600, 1700000000);
    writeFile(tree + kRootInner, "root's inner secret\n", 0600, 1700000100);
    writeFile(tree + kRootInMine, "root's key\n", 0600, 1700000200);
    writeFile(tree + kMine, "the user's own file\n", 0600, 1700000300);
    writeFile(tree + kMineInner, "the user's note\n", 0644, 1700000400);
    for (const char* name : {kMine, kMineInner})
      ASSERT_EQ(chown((tree + name).c_str(), user.uid, user.gid), 0) << name;

    // The user runs copies of the programs it can reach, whatever the
    // build tree's own modes: vltc and the crypto library beside it.
    bin = root.path() + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((bin + "/zcx").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((bin + "/zcx/zcxlib").c_str(), 0755), 0);
    ASSERT_TRUE(platform_test::installCopy(VLTC_PROGRAM, bin + "/vltc", 0, 0, 0755));
    ASSERT_TRUE(platform_test::installCopy(std::string(VLT_BIN_DIR) + "/zcx/zcxlib/libzcxlib.so",
                                           bin + "/zcx/zcxlib/libzcxlib.so", 0, 0, 0755));
    // The user's logs are its own: those of root's runs are root's.
    userLogs = root.path() + "/user-logs";
    ASSERT_EQ(mkdir(userLogs.c_str(), 0755), 0);
    ASSERT_EQ(chown(userLogs.c_str(), user.uid, user.gid), 0);
    startServer();
    if (HasFatalFailure()) return;
    std::string out, err;
    ASSERT_EQ(run({"selective", tree + "/*", "-subdir=yes", "-password=secret1"}, "", &out, &err),
              0)
        << out << err;
  }

  // vltc as the test user from the reachable copy; the exit code.
  int runAsUser(std::vector<std::string> args, std::string* out, std::string* err) {
    args.insert(args.begin(), bin + "/vltc");
    args.push_back("-password=secret1");
    const std::vector<std::string> env = {"VLT_DIR=" + installDir, "VLT_LOG=" + userLogs,
                                          "LD_LIBRARY_PATH=" + bin, "PATH=/usr/bin:/bin"};
    int in[2], o[2], e[2];
    if (pipe(in) != 0 || pipe(o) != 0 || pipe(e) != 0) return -2;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(o[1], 1);
      dup2(e[1], 2);
      for (int fd : {in[0], in[1], o[0], o[1], e[0], e[1]}) close(fd);
      if (!platform_test::becomeUser(user.uid, user.gid)) _exit(125);
      if (chdir(installDir.c_str()) != 0) _exit(126);
      setsid();
      std::vector<std::string> all = args, envCopy = env;
      std::vector<char*> argv, envp;
      for (std::string& a : all) argv.push_back(a.data());
      for (std::string& v : envCopy) envp.push_back(v.data());
      argv.push_back(nullptr);
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    for (int fd : {in[0], in[1], o[1], e[1]}) close(fd);
    // Both streams to their end, bounded: a child still running is killed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    int fds[2] = {o[0], e[0]};
    std::string* sinks[2] = {out, err};
    while (fds[0] >= 0 || fds[1] >= 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        break;
      }
      pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      if (poll(p, 2, 200) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0 || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[4096];
        ssize_t got = read(fds[i], buffer, sizeof buffer);
        if (got <= 0) {
          close(fds[i]);
          fds[i] = -1;
          continue;
        }
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(err->find("Sanitizer"), std::string::npos) << *err;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A fresh destination of the user's.
  std::string destination(const std::string& name) {
    std::string dst = root.path() + "/" + name;
    EXPECT_EQ(mkdir(dst.c_str(), 0755), 0) << dst;
    EXPECT_EQ(chown(dst.c_str(), user.uid, user.gid), 0) << dst;
    return dst;
  }

  platform_test::TestUser user;
  std::string tree, bin, userLogs;
};

// On both roads the user's restore of the whole tree writes the user's own
// files with their bytes, and root's are neither written nor named in what
// vltc shows of the restore.
TEST_F(OwnerRestore, AnOrdinaryUserGetsItsOwnObjectsAndNoneOfRoots) {
  const std::set<std::string> mine = {kMine, kMineInner};
  for (const char* road : {"-disablenqr=yes", "-disablenqr=no"}) {
    SCOPED_TRACE(road);
    const std::string dst = destination(std::string("user") + (road[12] == 'y' ? "-classic" : "-nqr"));
    std::string out, err;
    EXPECT_EQ(runAsUser({"restore", tree + "/*", dst + "/", "-subdir=yes", "-replace=all", road},
                        &out, &err),
              0)
        << out << err;
    // The source's directory is kept below the destination.
    EXPECT_EQ(filesBelow(dst + "/tree"), mine) << out << err;
    for (const char* name : {kMine, kMineInner})
      EXPECT_EQ(readAll(dst + "/tree" + name), readAll(tree + name)) << name;
    for (const char* name : {kRootSecret, kRootInner, kRootInMine})
      EXPECT_EQ(out.find(std::string(name).substr(1)), std::string::npos) << name << "\n" << out;
  }
}

// Archive copies belong to the user who archived them: the user retrieves
// nothing of what root archived, root retrieves it whole.
TEST_F(OwnerRestore, AnOrdinaryUserRetrievesNoneOfRootsArchive) {
  std::string out, err;
  ASSERT_EQ(run({"archive", tree + "/*", "-subdir=yes", "-description=by root", "-password=secret1"},
                "", &out, &err),
            0)
      << out << err;
  const std::string dst = destination("user-retrieve");
  EXPECT_NE(runAsUser({"retrieve", tree + "/*", dst + "/", "-subdir=yes", "-replace=all"}, &out, &err),
            0)
      << out << err;
  EXPECT_EQ(filesBelow(dst), std::set<std::string>{}) << out << err;

  const std::string rootDst = root.path() + "/root-retrieve";
  ASSERT_EQ(mkdir(rootDst.c_str(), 0755), 0);
  EXPECT_EQ(run({"retrieve", tree + "/*", rootDst + "/", "-subdir=yes", "-password=secret1"}, "",
                &out, &err),
            0)
      << out << err;
  EXPECT_EQ(filesBelow(rootDst + "/tree"),
            (std::set<std::string>{kRootSecret, kRootInner, kRootInMine, kMine, kMineInner}))
      << out << err;
}

// Root names no owner and gets every owner's objects on both roads.
TEST_F(OwnerRestore, RootGetsEveryOwnersObjects) {
  const std::set<std::string> all = {kRootSecret, kRootInner, kRootInMine, kMine, kMineInner};
  for (const char* road : {"-disablenqr=yes", "-disablenqr=no"}) {
    SCOPED_TRACE(road);
    const std::string dst = root.path() + (road[12] == 'y' ? "/root-classic" : "/root-nqr");
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    std::string out, err;
    EXPECT_EQ(run({"restore", tree + "/*", dst + "/", "-subdir=yes", "-replace=all", road,
                   "-password=secret1"},
                  "", &out, &err),
              0)
        << out << err;
    EXPECT_EQ(filesBelow(dst + "/tree"), all) << out << err;
    for (const std::string& name : all)
      EXPECT_EQ(readAll(dst + "/tree" + name), readAll(tree + name)) << name;
  }
}

}  // namespace
}  // namespace vltc_test
