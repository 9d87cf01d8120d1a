// A backup set restored from local file volumes: vltc backs a tree up to
// vltserver, vltserver generates a set of it and exports the set to three
// volumes of 1 MiB, and with vltserver stopped vltc lists the set and
// restores it from the volumes, naming the later volumes when asked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/restore_vltc_test_support.h"

namespace vltc_test {
namespace {

class BackupSetLocal : public RestoreVltc {
 protected:
  void SetUp() override {
    RestoreVltc::SetUp();
    if (HasFatalFailure()) return;
    // Enough data for three volumes of 1 MiB.
    writeFile(tree + "/sub/big.bin", noiseBytes(2300000, 17), 0644, 1700000400);
    backUp();
    if (HasFatalFailure()) return;
    server->stop();
    volumes = root.path() + "/vols";
    ASSERT_EQ(mkdir(volumes.c_str(), 0700), 0);
    set = volumes + "/set1";
    std::string output;
    ASSERT_EQ(runVltserver({"generate-backupset", "--data-dir", dataDir, "ALPHA", "SET1"}, "",
                           &output),
              0)
        << output;
    ASSERT_EQ(runVltserver({"export-backupset", "--data-dir", dataDir, "ALPHA", "SET1", "--file",
                            set, "--volume-bytes", "1048576"},
                           "", &output),
              0)
        << output;
  }
  std::string volumes, set;
};

TEST_F(BackupSetLocal, TheExportWritesThreePrivateVolumesAndRefusesToOverwrite) {
  for (const std::string& v : {set, set + ".2", set + ".3"}) {
    struct stat st {};
    ASSERT_EQ(stat(v.c_str(), &st), 0) << v;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << v;
  }
  struct stat st {};
  EXPECT_NE(stat((set + ".4").c_str(), &st), 0);
  std::string output;
  EXPECT_NE(runVltserver({"export-backupset", "--data-dir", dataDir, "ALPHA", "SET1", "--file",
                          set, "--volume-bytes", "1048576"},
                         "", &output),
            0);
  EXPECT_NE(runVltserver({"export-backupset", "--data-dir", dataDir, "ALPHA", "NOSET", "--file",
                          volumes + "/other"},
                         "", &output),
            0);
  EXPECT_NE(output.find("NOSET"), std::string::npos) << output;
}

TEST_F(BackupSetLocal, TheSetIsListedAndRestoredFromTheVolumesWithoutTheServer) {
  ASSERT_EQ(vltc({"query", "backupset", set, "-location=file"}), 0) << out << err;
  EXPECT_NE(out.find("SET1"), std::string::npos) << out;
  ASSERT_EQ(vltc({"restore", "backupset", set, tree + "/*", dst + "/", "-location=file",
                  "-subdir=yes"},
                 set + ".2\n" + set + ".3\n"),
            0)
      << out << err;
  expectSameTree(tree, dst + "/tree");
}

// The set's contents are listed from its volumes, the later ones named when
// asked, with the server stopped.
TEST_F(BackupSetLocal, TheContentsAreListedFromTheVolumes) {
  ASSERT_EQ(vltc({"query", "backupsetcontents", set, "-location=file"},
                 set + ".2\n" + set + ".3\n"),
            0)
      << out << err;
  EXPECT_NE(out.find("a.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("big.bin"), std::string::npos) << out;
}

TEST_F(BackupSetLocal, ATruncatedLastVolumeEndsWithAFailureNotAHang) {
  ASSERT_EQ(truncate((set + ".3").c_str(), 1000), 0);
  EXPECT_NE(vltc({"restore", "backupset", set, tree + "/*", dst + "/", "-location=file",
                  "-subdir=yes"},
                 set + ".2\n" + set + ".3\n"),
            0)
      << out << err;
  // The restore stops with its message once the volumes run out.
  EXPECT_NE((out + err).find("VLM1074E"), std::string::npos) << out << err;
}

// The export writes the set as it was generated: versions that expired
// since (one version of each file kept, then the files changed and backed up
// again) still go to the volumes and come back from them.
TEST_F(BackupSetLocal, AnExportAfterTheSetsVersionsExpiredStillHoldsThem) {
  const std::string kept = root.path() + "/kept";
  ASSERT_EQ(system(("cp -a '" + tree + "' '" + kept + "'").c_str()), 0);
  std::string output;
  ASSERT_EQ(runVltserver({"set-copygroup", "--data-dir", dataDir, "VEREXISTS=1", "VERDELETED=0",
                          "RETEXTRA=0", "RETONLY=0"},
                         "", &output),
            0)
      << output;
  ASSERT_TRUE(server->start({}, "127.0.0.1:" + std::to_string(port)));
  writeFile(tree + "/a.txt", "the file changed after the set\n", 0644, 1700000500);
  writeFile(tree + "/sub/big.bin", noiseBytes(2300000, 29), 0644, 1700000600);
  backUp();
  server->stop();
  ASSERT_EQ(runVltserver({"expire", "--data-dir", dataDir, "--now", "4000000000"}, "", &output), 0)
      << output;
  const std::string again = volumes + "/again";
  ASSERT_EQ(runVltserver({"export-backupset", "--data-dir", dataDir, "ALPHA", "SET1", "--file",
                          again, "--volume-bytes", "1048576"},
                         "", &output),
            0)
      << output;
  ASSERT_EQ(vltc({"restore", "backupset", again, tree + "/*", dst + "/", "-location=file",
                  "-subdir=yes"},
                 again + ".2\n" + again + ".3\n"),
            0)
      << out << err;
  expectSameTree(kept, dst + "/tree");
}

}  // namespace
}  // namespace vltc_test
