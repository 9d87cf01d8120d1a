// The point-in-time reconcile against a vltserver child: a file space backed
// up at T1 and again, changed, at T2 (versions seeded with their insert and
// inactivation dates on either side of a date between), and a local copy of
// the tree as it was at T1. The reconcile from that date to after T2 must
// leave the tree as it was at T2, deleting only beneath the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/core/dates.h"
#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/options/client_options.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_pit_recon.h"
#include "common/restore/restore_writer_test_support.h"
#include "tests/e2e/objectstore_query_test_support.h"

namespace {

using namespace objectstore_test;

constexpr uint64_t kBase = (uint64_t{1} << 32) + 1;
constexpr int64_t kT1 = 1600000000;   // the first backup
constexpr int64_t kBetween = kT1 + 500;  // the image's date
constexpr int64_t kT2 = kT1 + 1000;   // the second backup
constexpr int64_t kAfter = kT2 + 1000;  // the point in time

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string>& reported() {
  static std::vector<std::string> names;
  return names;
}
int recordReports(int code, rCallBackData* cb, void*, int value, uint64_t, double, int) {
  if (code == 4 && value == 136 && cb != nullptr && cb->hl != nullptr)
    reported().push_back(std::string(cb->hl) + cb->ll);
  return 140;
}

class PitReconcile : public SeededStoreCase {
 protected:
  void SetUp() override {
    SeededStoreCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    restore::rsStopRecording();
    serve();
    if (HasFatalFailure()) return;
    fsId = addFileSpace(sess.get(), "/src");
    ASSERT_NE(fsId, 0u);
    root = tmp.path() + "/dst";
    outside = tmp.path() + "/outside";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    writeText(outside + "/sentinel", "keep me");
    writeText(outside + "/sentinel2", "keep me too");
    reported().clear();
    o = new_RestoreObj(sess.get(), 0, recordReports, nullptr);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
    global.replaceMode = 1;  // the reconcile must not ask all the same
  }
  void TearDown() override {
    if (o != nullptr) delete_RestoreObj(o);
    SeededStoreCase::TearDown();
  }

  // A version of hl ll (the client's form) in the file space, of kind 1 or 2, active from in
  // until out (0: still active), with content for a file.
  void version(const std::string& hl, const std::string& ll, uint8_t kind, int64_t in,
               int64_t out, const std::string& content = "") {
    Seeder seeder(dataDir);
    Seed s;
    s.id = kBase + next++;
    s.fsId = fsId;
    s.objType = kind;
    // The server keeps the delimiter at the end of the path.
    s.hl = hl + "/";
    s.ll = ll.substr(1);
    s.insertedAt = in;
    s.inactivatedAt = out;
    s.state = out == 0 ? 1 : 2;
    s.objInfo = restore_test::netAttrib(kind, 1500000000);
    if (kind == 1) {
      restore_test::Bytes stream =
          restore_test::wirePart(restore_test::fileStream(restore_test::textBytes(content)), {});
      s.records = {{server::kDataRecordData, std::string(stream.begin(), stream.end())}};
    }
    ASSERT_TRUE(seeder.add("ALPHA", s));
  }

  // The tree of both backups, and the local tree as it was at T1.
  void seedTrees() {
    // Kept throughout.
    version("", "/keep", 2, kT1, 0);
    version("/keep", "/same", 1, kT1, 0, "same");
    // Gone at T2.
    version("/keep", "/gone", 1, kT1, kT2);
    for (auto [hl, ll] : std::vector<std::pair<std::string, std::string>>{
             {"", "/a"}, {"/a", "/b"}, {"/a/b", "/c"}, {"", "/x"}, {"", "/y"}})
      version(hl, ll, 2, kT1, kT2);
    version("/a/b/c", "/f", 1, kT1, kT2);
    // Rewritten at T2.
    version("/keep", "/changed", 1, kT1, kT2, "old");
    version("/keep", "/changed", 1, kT2, 0, "new text");
    // New at T2.
    version("/keep", "/new", 1, kT2, 0, "brand new");
    version("", "/fresh", 2, kT2, 0);
    version("/fresh", "/n", 1, kT2, 0, "in a new directory");
    // Names that would leave the destination: they are not deleted.
    version("/keep", "/../../outside/sentinel", 1, kT1, kT2);
    version("/link", "/sentinel2", 1, kT1, kT2);

    for (const char* d : {"/keep", "/a", "/a/b", "/a/b/c", "/x", "/y"})
      ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
    writeText(root + "/keep/same", "same");
    writeText(root + "/keep/gone", "gone");
    writeText(root + "/keep/changed", "old");
    writeText(root + "/a/b/c/f", "f");
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link").c_str()), 0);
  }

  int reconcile(int64_t from, int64_t to, int deleteFlag) {
    fileSpecPtr source(fmNewFileSpec("/src", "", ""));
    fileSpecPtr dest(fmNewFileSpec(root.c_str(), "", ""));
    source->fsID = fsId;
    dest->fsID = fsId;
    return rpDoPitRecon(o, nullptr, source.get(), dest.get(), fsId, localDate(from),
                        localDate(to), deleteFlag, 0);
  }

  core_test::TempDir tmp{0755};
  std::string root, outside;
  uint32_t fsId = 0;
  uint64_t next = 0;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
};

TEST_F(PitReconcile, BringsTheTreeFromTheImageDateToThePointInTime) {
  seedTrees();
  EXPECT_EQ(reconcile(kBetween, kAfter, 1), 0);
  // Gone at T2: deleted, directories deepest first.
  for (const char* gone : {"/keep/gone", "/a/b/c/f", "/a/b/c", "/a/b", "/a", "/x", "/y"})
    EXPECT_FALSE(exists(root + gone)) << gone;
  // Kept, rewritten and new.
  EXPECT_EQ(readAll(root + "/keep/same"), "same");
  EXPECT_EQ(readAll(root + "/keep/changed"), "new text");
  EXPECT_EQ(readAll(root + "/keep/new"), "brand new");
  EXPECT_EQ(readAll(root + "/fresh/n"), "in a new directory");
  // Nothing outside the destination was touched, and what was refused is said.
  EXPECT_EQ(readAll(outside + "/sentinel"), "keep me");
  EXPECT_EQ(readAll(outside + "/sentinel2"), "keep me too");
  EXPECT_TRUE(exists(root + "/link"));
  EXPECT_EQ(std::set<std::string>(reported().begin(), reported().end()),
            (std::set<std::string>{"/keep/../../outside/sentinel", "/link/sentinel2"}));
}

TEST_F(PitReconcile, WithoutTheDeleteFlagNothingIsDeleted) {
  seedTrees();
  EXPECT_EQ(reconcile(kBetween, kAfter, 0), 0);
  for (const char* kept : {"/keep/gone", "/a/b/c/f", "/a/b/c", "/x", "/y"})
    EXPECT_TRUE(exists(root + kept)) << kept;
  EXPECT_EQ(readAll(root + "/keep/changed"), "new text");
  EXPECT_EQ(readAll(root + "/keep/new"), "brand new");
  EXPECT_TRUE(reported().empty());
}

TEST_F(PitReconcile, NothingChangedAndNoSession) {
  seedTrees();
  // Both dates after every change: nothing found, an empty restore.
  EXPECT_EQ(reconcile(kAfter, kAfter + 100, 1), 0);
  EXPECT_EQ(readAll(root + "/keep/gone"), "gone");
  EXPECT_EQ(readAll(root + "/keep/changed"), "old");
  EXPECT_FALSE(exists(root + "/keep/new"));
  // No session to check, or one that cannot sign on (nothing listens at
  // its port): -1, nothing touched.
  o->sess = nullptr;
  EXPECT_EQ(reconcile(kBetween, kAfter, 1), -1);
  clientOptions options{CLBackup};
  options.commMethod = kCommMethodTcpIp;
  options.tcpBuffSize = 32768;
  options.commRestartDuration = 0;
  snprintf(options.tcpServerAddress, sizeof options.tcpServerAddress, "127.0.0.1");
  {
    verb_test::VerbPeer closed(AF_INET, false);  // bound, never listening
    options.tcpPort = closed.port();
    serve_test::SessionPtr dead(new_SessionObject(&options, 1));
    ASSERT_NE(dead, nullptr);
    dead->sessSetUint16(26, kCommMethodTcpIp);
    o->sess = dead.get();
    EXPECT_EQ(reconcile(kBetween, kAfter, 1), -1);
  }
  o->sess = sess.get();
  EXPECT_EQ(readAll(root + "/keep/gone"), "gone");
  EXPECT_TRUE(exists(root + "/a/b/c/f"));
}

}  // namespace
