// vltc's image and NAS commands against a vltserver child with the scripted
// image and NAS test plug-ins installed in the installation's plug-in
// directory. The plug-ins run inside the vltc children: each reads its
// script from the file beside it and writes back what its entries were
// asked, which the case reads once vltc has ended.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform/image_test_plugin_script.h"
#include "common/platform/nas_test_plugin_script.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

// The script of one plug-in in its file: written before vltc runs, read
// back after.
template <typename Script>
class ScriptOnDisk {
 public:
  explicit ScriptOnDisk(std::string path) : path_(std::move(path)) {}
  void write(const Script& s) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&s), sizeof s);
  }
  Script read() const {
    Script s{};
    std::ifstream in(path_, std::ios::binary);
    in.read(reinterpret_cast<char*>(&s), sizeof s);
    return s;
  }

 private:
  std::string path_;
};

class ScriptedPlugins : public SpineCase {
 protected:
  void SetUp() override {
    SpineCase::SetUp();
    if (HasFatalFailure()) return;
    pluginDir = installDir + "/plugins";
    ASSERT_EQ(mkdir(pluginDir.c_str(), 0755), 0);
  }
  void install(const char* built, const std::string& name) {
    const std::string to = pluginDir + "/" + name;
    std::filesystem::copy_file(built, to);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
  }
  std::string pluginDir;
};

// A mounted file system of the host that the client's table lists: the
// root.
const char kVolume[] = "/";

imgTestScript_t imageScript() {
  imgTestScript_t s{};
  s.handle = 77;
  s.lastRespRc = kImgRcFinished;
  s.volumeSize = uint64_t{64} << 20;
  return s;
}

// One active image of the volume, as the plug-in's query reports it.
piImgGetQueryRespOut imageRecord() {
  piImgGetQueryRespOut r{};
  r.stVersion = 1;
  snprintf(r.fsName, sizeof r.fsName, "%s", kVolume);
  r.objIdHi = 0;
  r.objIdLo = 4711;
  r.imageSizeLo = 64u << 20;
  r.storedSizeLo = 32u << 20;
  snprintf(r.mgmtClass, sizeof r.mgmtClass, "STANDARD");
  r.objState = 1;
  r.insYear = 2026;
  r.insMonth = 12;
  r.insDay = 24;
  r.insHour = 10;
  r.insMinute = 20;
  r.insSecond = 30;
  snprintf(r.fsType, sizeof r.fsType, "EXT4");
  return r;
}

// As root: BACKUP IMAGE of a volume reaches the plug-in's send once, for
// that volume, and reports the volume; QUERY IMAGE lists the image the
// plug-in's query reports, in the image list's columns; RESTORE IMAGE into
// a file hands the listed image's object id and the file to the plug-in's
// get once.
TEST_F(ScriptedPlugins, ImageBackupQueryAndRestoreGoThroughTheImagePlugIn) {
  ASSERT_EQ(getuid(), 0u) << "image commands need the superuser";
  install(VLT_TEST_PI_SCRIPT_IMAGE, "libPiScriptImage.so");
  ScriptOnDisk<imgTestScript_t> file(pluginDir + "/PISCRIPTIMG.script");
  file.write(imageScript());
  startServer();
  std::string out, err;
  EXPECT_EQ(run({"backup", "image", kVolume, "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(countOf(out, "VLM11359I"), 1) << out;
  EXPECT_EQ(countOf(out, std::string("VLM11158I Image backup of volume ") + kVolume + "\n"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM14954I Total number of objects backed up:                  1"), 1) << out;
  imgTestScript_t seen = file.read();
  EXPECT_EQ(seen.calls[image_slot::kSend], 1);
  EXPECT_STREQ(seen.send.fsName, kVolume);
  EXPECT_EQ(seen.send.objType, 6);
  EXPECT_EQ(seen.calls[image_slot::kGet], 0);

  imgTestScript_t listing = imageScript();
  listing.respCount = 1;
  listing.resp[0] = imageRecord();
  file.write(listing);
  EXPECT_EQ(run({"query", "image", "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(countOf(out, "VLM1167I"), 1) << out;
  const size_t at = out.find("\n 1 ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  for (const char* column : {" 64.00 MB ", " 32.00 MB ", "  EXT4  ", " 12/24/26   10:20:30 ", " STANDARD ",
                             "  A  /"})
    EXPECT_NE(line.find(column), std::string::npos) << column << "\n" << line;
  EXPECT_EQ(line.substr(line.size() - 6), "  A  /") << line;
  EXPECT_EQ(countOf(out, "\n 2 "), 0) << "one image\n" << out;
  EXPECT_STREQ(file.read().query.fsName, kVolume);

  file.write(listing);
  const std::string into = root.path() + "/restored.img";
  EXPECT_EQ(run({"restore", "image", kVolume, into, "-imagetofile", "-password=secret1"}, "", &out, &err), 0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM14955I Total number of objects restored:                   1"), 1) << out;
  seen = file.read();
  EXPECT_EQ(seen.calls[image_slot::kGet], 1);
  EXPECT_EQ(seen.get.objIdLo, 4711u);
  EXPECT_EQ(std::string(seen.getDestFileName), into);
  EXPECT_EQ(seen.calls[image_slot::kSend], 0);
}

nasTestScript_t nasScript() {
  nasTestScript_t s{};
  s.handle = 88;
  s.lastRespRc = kNasRcFinished;
  s.respCount = 1;
  s.resp[0].stVersion = 2;
  snprintf(s.resp[0].fsName, sizeof s.resp[0].fsName, "nas1");
  snprintf(s.resp[0].fsType, sizeof s.resp[0].fsType, "WAFL");
  s.resp[0].fsCapacityLo = 1u << 30;
  s.sendOut.stVersion = 1;
  s.sendOut.processId = 5;
  s.sendOut.opToken[0] = 3;
  memcpy(s.sendOut.opToken + 1, "NT1", 3);
  s.sendOut.moverType = 1;
  s.sendOut.opType = 1;
  snprintf(s.sendOut.srcFsName, sizeof s.sendOut.srcFsName, "nas1");
  snprintf(s.sendOut.nodeName, sizeof s.sendOut.nodeName, "NAS1");
  snprintf(s.sendOut.adminName, sizeof s.sendOut.adminName, "ADMIN1");
  return s;
}

// BACKUP NAS of a volume of the filer, full and differential: the
// administrator signs on, the plug-in's send is asked once for the volume
// with the image kind of the mode, and the operation it started is
// followed on the server to its end.
TEST_F(ScriptedPlugins, NasBackupQueuesOneImageOfTheModeThroughTheNasPlugIn) {
  install(VLT_TEST_PI_SCRIPT_NAS, "libPiScriptNas.so");
  ScriptOnDisk<nasTestScript_t> file(pluginDir + "/PISCRIPTNAS.script");
  std::string output;
  ASSERT_EQ(runVltserver({"register-admin", "--data-dir", dataDir, "ADMIN1", "--password-file", "-"},
                         "ADMINPW1\n", &output),
            0)
      << output;
  // The operation the send starts, as the server runs it: done at the
  // monitor's first look.
  const std::string ops = root.path() + "/ops.txt";
  std::ofstream(ops) << "5 NT1 1 1 nas1 /NAS /IMAGE - - - 4096 NAS1 ADMIN1 2,4096,100,0,0\n";
  startServer({"--remote-ops", ops});
  struct Case {
    const char* mode;
    const char* started;
    uint8_t backupType;
  };
  for (const Case& c : {Case{"-mode=full", "VLM1280I", kNasBackupFull},
                        Case{"-mode=differential", "VLM1281I", kNasBackupDifferential}}) {
    SCOPED_TRACE(c.mode);
    file.write(nasScript());
    std::string out, err;
    EXPECT_EQ(run({"backup", "nas", "nas1", c.mode, "-nasnodename=nas1", "-password=secret1",
                   "-testflags=enablescriptinput"},
                  "ADMIN1\nADMINPW1\n", &out, &err),
              0)
        << out << err;
    EXPECT_EQ(countOf(out, c.started), 1) << out;
    EXPECT_EQ(countOf(out, "VLM1095I"), 1) << out;
    EXPECT_EQ(countOf(out, "VLM14954I Total number of objects backed up:                  1"), 1) << out;
    nasTestScript_t seen = file.read();
    EXPECT_EQ(seen.calls[nas_slot::kSend], 1);
    EXPECT_STREQ(seen.send.fsName, "nas1");
    EXPECT_EQ(seen.send.backupType, c.backupType);
  }
}

}  // namespace
}  // namespace vltc_test
