// vltc gives back what a backup run stored: the backup run's tree, with an
// ACL, symbolic links, a hard link, another owner and past times, backed up
// with `vltc selective` and restored by both roads, and archived with
// `vltc archive` and retrieved, each into an empty directory and compared
// entry by entry; and a no-query restore at RESOURCEUTILIZATION 4 from a
// server that announces two sessions and offers a second data path stays
// within the two and restores everything.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/restore_vltc_test_support.h"

namespace backup_test {
namespace {

// What the comparison looks at of one entry.
struct Entry {
  struct stat st {};
  std::string data;  // a file's bytes, a link's target
  std::string acl;   // access ACL, and a directory's default ACL, as text
};

std::string aclText(const std::string& path, acl_type_t type) {
  acl_t acl = acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  std::string s = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return s;
}

void readTree(const std::string& root, const std::string& rel, std::map<std::string, Entry>* out) {
  DIR* d = opendir((root + rel).c_str());
  ASSERT_NE(d, nullptr) << root + rel;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    const std::string r = rel + "/" + name, p = root + r;
    Entry e;
    ASSERT_EQ(lstat(p.c_str(), &e.st), 0) << p;
    if (S_ISLNK(e.st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(p.c_str(), target, sizeof target);
      ASSERT_GE(n, 0) << p;
      e.data.assign(target, static_cast<size_t>(n));
    } else {
      if (S_ISREG(e.st.st_mode)) e.data = vltc_test::readAll(p);
      e.acl = aclText(p, ACL_TYPE_ACCESS);
      if (S_ISDIR(e.st.st_mode)) e.acl += " default " + aclText(p, ACL_TYPE_DEFAULT);
    }
    (*out)[r] = e;
    if (S_ISDIR(e.st.st_mode)) readTree(root, r, out);
  }
}

// The names of each file with more than one, as groups.
std::vector<std::vector<std::string>> linkGroups(const std::map<std::string, Entry>& tree) {
  std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> byInode;
  for (const auto& [name, e] : tree)
    if (S_ISREG(e.st.st_mode) && e.st.st_nlink > 1)
      byInode[{e.st.st_dev, e.st.st_ino}].push_back(name);
  std::vector<std::vector<std::string>> groups;
  for (auto& [inode, names] : byInode) groups.push_back(names);
  std::sort(groups.begin(), groups.end());
  return groups;
}

// Every difference between the trees, one line each: empty when the
// restored one has every entry of the original, and no other, with its
// kind, bytes or target, mode, owner, time to the second (a link's time and
// mode are the file system's), ACLs and hard links.
std::string differences(const std::string& original, const std::string& restored) {
  std::map<std::string, Entry> a, b;
  readTree(original, "", &a);
  readTree(restored, "", &b);
  std::ostringstream out;
  auto differ = [&out](const std::string& name, const char* what, long long x, long long y) {
    if (x != y) out << name << ": " << what << " " << x << " restored as " << y << "\n";
  };
  for (const auto& [name, e] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      out << name << ": not restored\n";
      continue;
    }
    const Entry& r = it->second;
    differ(name, "kind", e.st.st_mode & S_IFMT, r.st.st_mode & S_IFMT);
    differ(name, "uid", e.st.st_uid, r.st.st_uid);
    differ(name, "gid", e.st.st_gid, r.st.st_gid);
    if (!S_ISLNK(e.st.st_mode)) {
      differ(name, "mode", e.st.st_mode & 07777, r.st.st_mode & 07777);
      differ(name, "mtime", e.st.st_mtim.tv_sec, r.st.st_mtim.tv_sec);
    }
    if (!S_ISDIR(e.st.st_mode)) differ(name, "size", e.st.st_size, r.st.st_size);
    if (e.data != r.data) out << name << ": bytes or link target differ\n";
    if (e.acl != r.acl) out << name << ": ACL " << e.acl << " restored as " << r.acl << "\n";
  }
  for (const auto& [name, e] : b)
    if (a.count(name) == 0) out << name << ": restored but not in the tree\n";
  if (linkGroups(a) != linkGroups(b)) out << "the hard-link groups differ\n";
  return out.str();
}

// What vltserver's log says of the sessions of one run: the ones the node
// signed on, the most connected at once, the one that took the end signal
// of a no-query restore, and the objects each stream sent.
struct SessionsSeen {
  std::set<unsigned> signedOn, endSignal;
  std::map<unsigned, unsigned> streamSent;
  bool furtherStream = false;
  size_t mostAtOnce = 0;
};

SessionsSeen sessionsSeen(const std::string& log) {
  SessionsSeen seen;
  std::set<unsigned> live;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // "<date> <time> UTC session N: text"
    size_t at = line.find(" UTC session ");
    unsigned n = 0;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, " UTC session %u:", &n) != 1)
      continue;
    const std::string text = line.substr(line.find(':', at) + 2);
    if (text == "connected") live.insert(n);
    if (text.rfind("ended (", 0) == 0) live.erase(n);
    seen.mostAtOnce = std::max(seen.mostAtOnce, live.size());
    if (text.rfind("ALPHA signed on", 0) == 0) seen.signedOn.insert(n);
    if (text.rfind("the end of a no-query restore", 0) == 0) seen.endSignal.insert(n);
    unsigned reason = 0, sent = 0;
    if (std::sscanf(text.c_str(), "the no-query restore stream ends (reason %u) after sending %u",
                    &reason, &sent) == 2) {
      seen.streamSent[n] += sent;
      seen.furtherStream |= text.find("as a further stream") != std::string::npos;
    }
  }
  return seen;
}

class RestoreRun : public BackupCase {
 protected:
  void SetUp() override {
    BackupCase::SetUp();
    if (HasFatalFailure()) return;
    // The backup run's tree.
    makeRunTree();
    if (HasFatalFailure()) return;
    // What that tree lacks: links of both kinds, an ACL beyond the mode on
    // a file and on a directory (a named user the system need not know),
    // and, as root, a file and a directory of another owner.
    ASSERT_EQ(symlink("../dir1/file1", (tree + "/dir0/to-file1").c_str()), 0);
    ASSERT_EQ(symlink("no/such/target", (tree + "/dir3/dangling").c_str()), 0);
    ASSERT_EQ(link((tree + "/dir1/file2").c_str(), (tree + "/dir2/inner/again").c_str()), 0);
    for (const char* path : {"/dir4/file5", "/dir5/inner"}) {
      acl_t acl = acl_from_text("u::rwx,u:4242:r-x,g::r-x,m::r-x,o::---");
      ASSERT_NE(acl, nullptr);
      EXPECT_EQ(acl_set_file((tree + path).c_str(), ACL_TYPE_ACCESS, acl), 0) << path;
      acl_free(acl);
    }
    const platform_test::TestUser user = platform_test::testUser();
    if (geteuid() == 0 && user.found) {
      for (const char* path : {"/dir6/file7", "/dir7/inner"})
        ASSERT_EQ(chown((tree + path).c_str(), user.uid, user.gid), 0) << path;
    }
    // Past times, a second apart, so that a restore that leaves the time of
    // its writing shows; the directories last, as an entry made in one moves
    // its time.
    namespace fs = std::filesystem;
    std::vector<std::string> dirs, others;
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator();
         ++it)
      (it->is_directory() && !it->is_symlink() ? dirs : others).push_back(it->path().string());
    time_t at = 1600000000;
    for (const std::vector<std::string>* group : {&others, &dirs}) {
      for (const std::string& path : *group) {
        timespec times[2] = {{at, 0}, {at, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        at += 1;
      }
    }
  }

  // An empty directory below the case's.
  std::string emptyDir(const std::string& name) {
    std::string dir = root.path() + "/" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    return dir;
  }

  std::string serverLog() { return vltc_test::readAll(dataDir + "/vltserver.log"); }
};

// Each road back into an empty directory: a restore of "<tree>/*" keeps the
// tree's own directory below the destination.
TEST_F(RestoreRun, RestoreAndRetrieveGiveBackEveryByteAndAttribute) {
  startServer();
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  ASSERT_EQ(vltc({"archive", tree + "/*", "-subdir=yes", "-description=run"}, &out, &err), 0)
      << out << err;
  struct Road {
    const char* name;
    std::vector<std::string> args;
  } roads[] = {
      {"restore", {"restore"}},
      {"classic", {"restore", "-disablenqr=yes"}},
      {"retrieve", {"retrieve", "-description=run"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string dst = emptyDir(road.name);
    std::vector<std::string> args = road.args;
    args.insert(args.begin() + 1, {tree + "/*", dst + "/", "-subdir=yes"});
    ASSERT_EQ(vltc(args, &out, &err), 0) << out << err;
    EXPECT_EQ(statistic(out, kFailed), 0) << out;
    EXPECT_EQ(differences(tree, dst + "/backup-tree"), "") << out << err;
  }
}

TEST_F(RestoreRun, ANoQueryRestoreAtFourStaysWithinTheAnnouncedTwoSessions) {
  // Three volumes, so that the stream has volumes to share out over a
  // second data path; the server announces, and holds to, two sessions.
  const std::vector<std::string> switches = {"--volumes", "3", "--nqr-paths", "2",
                                             "--max-sessions", "2"};
  startServer(switches);
  std::string out, err;
  ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}, &out, &err), 0) << out << err;
  server.reset();
  port = 0;
  sysExtra = "  RESOURCEUTILIZATION 4\n";
  startServer(switches);
  const size_t before = serverLog().size();

  const std::string dst = emptyDir("restored");
  ASSERT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes"}, &out, &err), 0) << out << err;
  const std::string log = serverLog().substr(before);
  EXPECT_EQ(differences(tree, dst + "/backup-tree"), "") << out << err;
  const SessionsSeen seen = sessionsSeen(log);
  // The bound means something only when the second data path was taken.
  EXPECT_TRUE(seen.furtherStream) << log;
  size_t sent = 0;
  for (const auto& [session, objects] : seen.streamSent) sent += objects;
  EXPECT_EQ(sent, treeEntries().size()) << log;
  EXPECT_LE(seen.streamSent.size(), 2u) << log;
  // The final end of the restore goes out once every stream has ended: the
  // log shows it on a session signed on for it after the further stream's
  // ended, a third sign-on that is not a data path. It is left out of the
  // count; at no time are more than two open.
  EXPECT_EQ(seen.endSignal.size(), 1u) << log;
  std::set<unsigned> dataSessions = seen.signedOn;
  for (unsigned n : seen.endSignal) dataSessions.erase(n);
  EXPECT_LE(dataSessions.size(), 2u) << log;
  EXPECT_LE(seen.mostAtOnce, 2u) << log;
  // A session over the limit would be turned away at its connection.
  EXPECT_EQ(log.find("a connection refused"), std::string::npos) << log;
}

}  // namespace
}  // namespace backup_test
