// vltc's restore-side commands against a vltserver child, after a selective
// backup of a fixture tree through vltc: the classic restore of the whole
// tree into another directory (every file's bytes and attributes), a deleted
// file restored in place, a point in time bringing back the older version,
// a file list with a bad entry, RESTART RESTORE with nothing to restart and
// a backup delete the server does not permit.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/vserver/vserver_constants.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the comparison looks at of one object.
struct Seen {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  off_t size;
  time_t mtime;
  std::string content;  // files only
};

void walk(const std::string& root, const std::string& rel, std::map<std::string, Seen>* out) {
  DIR* d = opendir((root + rel).c_str());
  ASSERT_NE(d, nullptr) << root + rel;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    std::string path = rel + "/" + name;
    struct stat st {};
    ASSERT_EQ(lstat((root + path).c_str(), &st), 0) << root + path;
    Seen s{st.st_mode, st.st_uid, st.st_gid, S_ISREG(st.st_mode) ? st.st_size : 0, st.st_mtime, ""};
    if (S_ISREG(st.st_mode)) s.content = readAll(root + path);
    // A directory's time changes as its entries are restored into it.
    if (S_ISDIR(st.st_mode)) s.mtime = 0;
    (*out)[path] = s;
    if (S_ISDIR(st.st_mode)) walk(root, path, out);
  }
}

// Every name is back; files with their bytes, mode, owner and time.
void expectSameTree(const std::string& original, const std::string& restored) {
  std::map<std::string, Seen> a, b;
  walk(original, "", &a);
  walk(restored, "", &b);
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, s] : a) {
    SCOPED_TRACE(path);
    auto it = b.find(path);
    ASSERT_NE(it, b.end());
    const Seen& r = it->second;
    EXPECT_EQ(S_ISDIR(r.mode), S_ISDIR(s.mode));
    if (S_ISDIR(s.mode)) continue;
    EXPECT_EQ(r.mode, s.mode);
    EXPECT_EQ(r.uid, s.uid);
    EXPECT_EQ(r.gid, s.gid);
    EXPECT_EQ(r.size, s.size);
    EXPECT_EQ(r.mtime, s.mtime);
    EXPECT_TRUE(r.content == s.content);
  }
}

void writeFile(const std::string& path, const std::string& content, mode_t mode, time_t mtime) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  timeval times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

class RestoreVltc : public SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    tree = root.path() + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((tree + "/sub/deeper").c_str(), 0700), 0);
    std::string binary;
    for (int i = 0; i < 150000; ++i) binary += static_cast<char>((i * 7919) % 251);
    writeFile(tree + "/a.txt", "the first file\n", 0644, 1700000000);
    writeFile(tree + "/empty", "", 0600, 1700000100);
    writeFile(tree + "/sub/b.bin", binary, 0640, 1700000200);
    writeFile(tree + "/sub/deeper/c name.txt", "a name with a blank\n", 0755, 1700000300);
    dst = root.path() + "/dst";
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    startServer();
  }
  // vltc with the password: its exit code, standard output and error kept.
  int vltc(std::vector<std::string> args, const std::string& input = "") {
    args.push_back("-password=secret1");
    return run(args, input, &out, &err);
  }
  void backUp() {
    ASSERT_EQ(vltc({"selective", tree + "/*", "-subdir=yes"}), 0) << out << err;
  }
  std::string listObjects() {
    std::string listing;
    EXPECT_EQ(runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    return listing;
  }

  std::string tree, dst, out, err;
};

TEST_F(RestoreVltc, TheClassicRestoreGivesEveryFileBackByteAndAttribute) {
  backUp();
  ASSERT_EQ(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes", "-disablenqr=yes"}), 0)
      << out << err;
  EXPECT_NE(out.find("VLM1151I"), std::string::npos) << out;
  // The source's last directory is kept below the destination.
  expectSameTree(tree, dst + "/tree");
}

TEST_F(RestoreVltc, ADeletedFileComesBackInPlace) {
  backUp();
  ASSERT_EQ(unlink((tree + "/sub/b.bin").c_str()), 0);
  ASSERT_EQ(vltc({"restore", tree + "/sub/b.bin"}), 0) << out << err;
  struct stat st {};
  ASSERT_EQ(stat((tree + "/sub/b.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 150000);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_mtime, 1700000200);
}

TEST_F(RestoreVltc, APointInTimeBringsBackTheOlderVersion) {
  backUp();
  // The first backup's second; the next version is stored at least a second later.
  time_t first = time(nullptr);
  sleep(2);
  writeFile(tree + "/a.txt", "the second version\n", 0644, 1700000500);
  backUp();
  char date[16], clock[16];
  tm local{};
  localtime_r(&first, &local);
  strftime(date, sizeof date, "%m/%d/%Y", &local);
  strftime(clock, sizeof clock, "%H:%M:%S", &local);
  ASSERT_EQ(vltc({"restore", tree + "/a.txt", dst + "/", std::string("-pitdate=") + date,
                  std::string("-pittime=") + clock}),
            0)
      << out << err;
  EXPECT_EQ(readAll(dst + "/a.txt"), "the first file\n");
  ASSERT_EQ(vltc({"restore", tree + "/a.txt", dst + "/now.txt"}), 0) << out << err;
  EXPECT_EQ(readAll(dst + "/now.txt"), "the second version\n");
}

TEST_F(RestoreVltc, APointInTimeNeedsAServerThatRestoresToOne) {
  backUp();
  // The same data served with the built-in map less bit 6 (byte 0, 0x02).
  server.reset();
  port = 0;
  std::string hex;
  for (size_t i = 0; i < 16; ++i) {
    unsigned byte = vserver::fmDbFuncBitmapDefault[i] & (i == 0 ? ~0x02u : 0xFFu);
    char two[3];
    std::snprintf(two, sizeof two, "%02X", byte & 0xFFu);
    hex += two;
  }
  startServer({"--funcmap", hex});
  EXPECT_NE(vltc({"restore", tree + "/*", dst + "/", "-subdir=yes", "-pitdate=01/01/2030"}), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1093E"), 1) << out << err;
  // Nothing was restored.
  EXPECT_EQ(access((dst + "/tree").c_str(), F_OK), -1);
}

TEST_F(RestoreVltc, AFileListRestoresItsGoodEntriesAndReportsTheBadOne) {
  backUp();
  std::ofstream(installDir + "/list.txt")
      << "* what to restore\r\n\r\n\"" << tree << "/sub/deeper/c name.txt\"\r\n"
      << tree << "/*/a.txt\n" << tree << "/a.txt\n";
  int code = vltc({"restore", "-filelist=" + installDir + "/list.txt", dst + "/"});
  EXPECT_NE(code, 0) << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1081E"), 1) << out << err;
  EXPECT_EQ(readAll(dst + "/c name.txt"), "a name with a blank\n");
  EXPECT_EQ(readAll(dst + "/a.txt"), "the first file\n");
}

TEST_F(RestoreVltc, RestartRestoreWithNothingToRestartAsksNothing) {
  backUp();
  EXPECT_EQ(vltc({"restart", "restore"}), 0) << out << err;
  EXPECT_NE(out.find("There is no restartable restore on the server."), std::string::npos)
      << out << err;
  EXPECT_EQ(out.find("restore to restart"), std::string::npos) << out;
}

TEST_F(RestoreVltc, ABackupDeleteTheServerDoesNotPermitLeavesEveryObject) {
  backUp();
  std::string before = listObjects();
  ASSERT_NE(before.find("ll=\"a.txt\""), std::string::npos) << before;
  EXPECT_NE(vltc({"delete", "backup", tree + "/*", "-deltype=all", "-noprompt"}), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1519E"), 1) << out << err;
  EXPECT_EQ(listObjects(), before);
}

TEST_F(RestoreVltc, ABackupDeleteOnAServerThatPermitsItRemovesEveryVersion) {
  server.reset();
  port = 0;
  startServer({"--backup-delete"});
  backUp();
  std::string before = listObjects();
  ASSERT_NE(before.find("ll=\"a.txt\""), std::string::npos) << before;
  EXPECT_EQ(vltc({"delete", "backup", tree + "/*", "-deltype=all", "-noprompt"}), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1519E"), 0) << out << err;
  std::string after = listObjects();
  EXPECT_EQ(after.find("ll=\"a.txt\""), std::string::npos) << after;
}

// Archive copies through vltc: retrieve brings them back by description,
// and delete archive removes them.
TEST_F(RestoreVltc, ArchiveCopiesAreRetrievedByDescriptionAndDeleted) {
  ASSERT_EQ(vltc({"archive", tree + "/*", "-subdir=yes", "-description=d1"}), 0) << out << err;
  ASSERT_NE(listObjects().find("d1"), std::string::npos) << listObjects();
  ASSERT_EQ(vltc({"retrieve", tree + "/*", dst + "/", "-subdir=yes", "-description=d1"}), 0)
      << out << err;
  // As the classic restore, the source's last directory is kept below the
  // destination.
  EXPECT_EQ(readAll(dst + "/tree/a.txt"), "the first file\n") << out << err;
  EXPECT_EQ(readAll(dst + "/tree/sub/deeper/c name.txt"), "a name with a blank\n");
  EXPECT_EQ(vltc({"delete", "archive", tree + "/*", "-subdir=yes", "-noprompt"}), 0) << out << err;
  // The tree's copies are gone; its parent directories, archived with it,
  // were not named.
  const std::string listing = listObjects();
  EXPECT_EQ(listing.find("ll=\"a.txt\""), std::string::npos) << listing;
  EXPECT_EQ(listing.find("/tree/"), std::string::npos) << listing;
}

// Expire makes the named file's active version inactive and leaves the rest.
TEST_F(RestoreVltc, ExpireInactivatesOnlyTheNamedFile) {
  backUp();
  EXPECT_EQ(vltc({"expire", tree + "/a.txt", "-noprompt"}), 0) << out << err;
  std::string listing = listObjects();
  std::istringstream lines(listing);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    if (line.find("ll=\"a.txt\"") != std::string::npos) {
      ++seen;
      EXPECT_NE(line.find("inactive"), std::string::npos) << line;
    } else if (line.find("ll=\"empty\"") != std::string::npos) {
      ++seen;
      EXPECT_EQ(line.find("inactive"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(seen, 2) << listing;
}

}  // namespace
}  // namespace vltc_test
