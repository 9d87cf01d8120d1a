// Image backups by the built image plug-in, loaded by dlopen, against
// vltserver through the real client API library: a grouped image is a
// leader, an extent list and the data in one group; without groups on the
// server one type-6 object; an aborted data transaction is retried; both
// images restored into files equal the volume, and a raw one restored onto
// an unused loop device leaves the volume's bytes there. Each case runs in a child process of
// its own, since the API set-up is process-wide.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/sources/image_records.h"
#include "common/vserver/vserver_constants.h"
#include "libraries/api/vltapi.h"
#include "plugins/volume/testing/recording_client_util.h"
#include "tests/e2e/api_vltserver_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"

namespace {

using api_e2e::ApiSessionCase;

constexpr uint64_t kMiB = 1024 * 1024;

std::vector<int> shown;  // the message numbers the front end was given (the child's)

void frontEnd(piImgCallBackIn* in, piImgCallBackOut* out) {
  if (in->cbType == 13) shown.push_back(in->msgNum);
  out->stVersion = 1;
  out->abort = 0;
}

struct Plugin {
  void* lib = nullptr;
  piFunc_t init = nullptr, open = nullptr, close = nullptr;
  piImgSendFunc_t send = nullptr;
  void (*terminate)() = nullptr;
  volume_test::RecordingClientUtil util;

  bool start(const std::string& install, const std::string& logs) {
    lib = dlopen(VLT_PIVOLUME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    init = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgInit"));
    open = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgOpen"));
    close = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgClose"));
    send = reinterpret_cast<piImgSendFunc_t>(dlsym(lib, "piImgSend"));
    terminate = reinterpret_cast<void (*)()>(dlsym(lib, "piTerminate"));
    if (!init || !open || !close || !send || !terminate) return false;
    piImgInitIn_t in{};
    in.stVersion = 1;
    in.clientVersion = 6;
    in.clientRelease = 1;
    in.clientLevel = 5;
    snprintf(in.installDir, sizeof in.installDir, "%s", install.c_str());
    snprintf(in.userOptionsFile, sizeof in.userOptionsFile, "%s/vlt.opt", install.c_str());
    snprintf(in.logDir, sizeof in.logDir, "%s", logs.c_str());
    in.clientUtil = &util;
    piInitIn_t generic{};
    generic.stVersion = 1;
    generic.clientUtil = &util;
    generic.initArg = &in;
    piImgInitOut_t out{};
    return init(&generic, &out) == 0;
  }
  // A session of the plug-in's API library (the one it links): the volume's
  // file space registered, as the front end does before a backup.
  bool prepare(const std::string& volume) {
    auto initEx = reinterpret_cast<vltRC_t (*)(vltHandle_t*, kvdInitExIn_t*, kvdInitExOut_t*)>(
        dlsym(lib, "kvdInitEx"));
    auto registerFs = reinterpret_cast<vltRC_t (*)(vltHandle_t, kvdRegFSData*)>(dlsym(lib, "kvdRegisterFS"));
    auto terminateApi = reinterpret_cast<vltRC_t (*)(vltHandle_t)>(dlsym(lib, "kvdTerminate"));
    if (!initEx || !registerFs || !terminateApi) return false;
    kvdApiVersionEx version{2, 6, 1, 5, 0, 0};
    kvdInitExIn_t in{};
    in.stVersion = 4;
    in.apiVersion = &version;
    in.nodeName = "ALPHA";
    in.nodePassword = "SECRET1";
    in.applType = "KVDIMG";
    kvdInitExOut_t out{};
    out.stVersion = 1;
    vltHandle_t handle = 0;
    if (initEx(&handle, &in, &out) != 0) return false;
    kvdRegFSData fs{};
    fs.stVersion = 1;
    fs.fsName = volume.c_str();
    fs.fsType = "RAW";
    vltRC_t rc = registerFs(handle, &fs);
    if (rc != 0 && rc != 2062) return false;
    terminateApi(handle);
    return true;
  }
  uint32_t openHandle(int grouped) {
    piImgOpenIn in{};
    in.stVersion = 1;
    strcpy(in.clientNode, "ALPHA");
    strcpy(in.clientPassword, "SECRET1");
    strcpy(in.appType, "KVDIMG");
    in.serverFunc23 = grouped;
    piImgOpenOut out{};
    return open(&in, &out) == 0 ? out.handle : 0;
  }
  int16_t backup(uint32_t handle, const std::string& volume, int isRaw = 1, int isStatic = 0) {
    static int cbData;
    static char imageObject[64];
    piImgSendIn in{};
    in.stVersion = 4;
    in.handle = handle;
    in.objType = 6;
    in.isRaw = isRaw;
    in.isStatic = isStatic;
    snprintf(in.fsName, sizeof in.fsName, "%s", volume.c_str());
    in.readSize = 256 * 1024;
    in.cbData = &cbData;
    in.imageObj = reinterpret_cast<imageObject_t*>(imageObject);
    in.progressInterval = 3600;
    in.snapType = 13;
    in.imageGapSize = 32;
    in.bUseCondition = 1;
    piImgSendOut out{};
    return send(&in, &out, frontEnd);
  }
};

class PiVolumeBackup : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    volume = root.path() + "/volume.img";
    std::string data(64 * kMiB, '\0');
    std::mt19937_64 random(11);
    for (size_t i = 0; i < data.size(); i += 8) {
      uint64_t word = random();
      memcpy(&data[i], &word, 8);
    }
    int fd = ::open(volume.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
  }
  // Runs one backup of the volume in a child; its exit code is 0 when the
  // backup's result and the messages shown were those wanted.
  void backupInChild(int grouped, int16_t wantRc, const std::vector<int>& wantShown, int isRaw = 1,
                     int isStatic = 0) {
    const std::string install = installDir, logs = logDir, vol = volume;
    expectChild([&] {
      Plugin p;
      CHILD_CHECK(p.start(install, logs), 1);
      CHILD_CHECK(p.prepare(vol), 6);
      uint32_t handle = p.openHandle(grouped);
      CHILD_CHECK(handle != 0, 2);
      int16_t rc = p.backup(handle, vol, isRaw, isStatic);
      if (rc != wantRc) {
        fprintf(stderr, "backup rc %d\n", rc);
        return 3;
      }
      if (shown != wantShown) {
        for (int n : shown) fprintf(stderr, "shown %d\n", n);
        return 4;
      }
      piImgCloseIn cin{1, handle};
      piImgCloseOut cout{};
      CHILD_CHECK(p.close(&cin, &cout) == 0, 5);
      p.terminate();
      return 0;
    });
  }
  std::vector<backup_test::StoredObject> objects() {
    std::string listing;
    EXPECT_EQ(serve_test::runVltserver({"list-objects", "--data-dir", dataDir}, "", &listing), 0);
    return backup_test::parseObjects(listing);
  }
  std::string volume;
};

std::string funcMapWithoutGroups() {
  std::string hex;
  for (size_t i = 0; i < sizeof vserver::fmDbFuncBitmapDefault; ++i) {
    unsigned byte = vserver::fmDbFuncBitmapDefault[i];
    if (i == 23 / 8) byte &= ~(0x80u >> (23 % 8));
    char two[3];
    snprintf(two, sizeof two, "%02X", byte);
    hex += two;
  }
  return hex;
}

TEST_F(PiVolumeBackup, AGroupedImageIsALeaderAnExtentListAndTheDataInOneGroup) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupInChild(1, 0, {1013});
  server->stop();
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 3u);
  const backup_test::StoredObject* leader = nullptr;
  for (const auto& o : stored)
    if (o.leader) leader = &o;
  ASSERT_NE(leader, nullptr);
  EXPECT_EQ(leader->type, 6u);
  // Closed: under its own name, not the temporary one of an open group.
  EXPECT_EQ(leader->name(), "/KVDImage-SUN/FULL");
  EXPECT_EQ(leader->data, 0u);
  // The server keeps a few bytes of its own with every object's data.
  unsigned long long overhead = 0;
  for (const auto& o : stored)
    if (o.type == 15) overhead = o.data - 46;
  for (const auto& o : stored) {
    if (&o == leader) continue;
    ASSERT_EQ(o.groups.size(), 1u) << o.name();
    EXPECT_EQ(o.groups[0], leader->id);
    if (o.type == 15) {
      EXPECT_EQ(o.name(), "/KVDImage-SUN/VOL_EXTENTS");
      EXPECT_EQ(o.estimate, 46u);
    } else {
      EXPECT_EQ(o.type, 16u);
      EXPECT_EQ(o.name(), "/KVDImage-SUN/VOL_DATA");
      EXPECT_EQ(o.estimate, 64 * kMiB);
      EXPECT_EQ(o.data, 64 * kMiB + overhead);
    }
  }
}

TEST_F(PiVolumeBackup, WithoutGroupsOnTheServerTheImageIsOneObject) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", funcMapWithoutGroups()}));
  backupInChild(0, 0, {1013});
  server->stop();
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].type, 6u);
  EXPECT_EQ(stored[0].name(), "/KVDImage-SUN/FULL");
  EXPECT_EQ(stored[0].estimate, 64 * kMiB);
  EXPECT_GE(stored[0].data, 64 * kMiB);
  EXPECT_FALSE(stored[0].leader);
}

TEST_F(PiVolumeBackup, AnAbortedDataTransactionIsRetriedOnce) {
  // The leader's, the extent list's, then the data's transaction.
  ASSERT_NO_FATAL_FAILURE(startServer({"--abort-txn", "3:13"}));
  backupInChild(1, 0, {1013, 1112, 1424});
  server->stop();
  std::vector<backup_test::StoredObject> stored = objects();
  int data = 0;
  for (const auto& o : stored) data += o.type == 16 ? 1 : 0;
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(data, 1);
}

// ---- The root tier: a static backup of a mounted ext4 loop device ---------

int shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

std::string firstLine(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[256] = "";
  if (fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
  pclose(pipe);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The options field of the mount table's line for the mount point.
std::string mountOptions(const std::string& mountPoint) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, type, options, rest;
  while (table >> device >> point >> type >> options && std::getline(table, rest))
    if (point == mountPoint) return options;
  return "";
}

// ---- Restores of the images just made --------------------------------------

// Finds the volume's image by the plug-in's own query and restores it into
// the file: piImgGet's code, or -1 when no image was found.
int16_t restoreInto(Plugin& p, uint32_t handle, const std::string& volume, const std::string& into,
                    int grouped, int verify, const std::string& onto = "") {
  auto begin = reinterpret_cast<piFunc_t>(dlsym(p.lib, "piImgBeginQuery"));
  auto next = reinterpret_cast<piFunc_t>(dlsym(p.lib, "piImgGetQueryResp"));
  auto end = reinterpret_cast<piFunc_t>(dlsym(p.lib, "piImgEndQuery"));
  auto get = reinterpret_cast<piImgGetFunc_t>(dlsym(p.lib, "piImgGet"));
  if (!begin || !next || !end || !get) return -1;
  piImgBeginQueryIn qin{};
  qin.stVersion = 3;
  qin.handle = handle;
  qin.queryKind = 1;
  snprintf(qin.fsName, sizeof qin.fsName, "%s", volume.c_str());
  qin.objType = 6;
  qin.objState = 1;
  qin.pitYear = 0xFFFF;
  qin.pitMonth = qin.pitDay = qin.pitHour = qin.pitMinute = qin.pitSecond = 0xFF;
  piImgBeginQueryOut qout{};
  int16_t rc = begin(&qin, &qout);
  if (rc != 0) {
    fprintf(stderr, "image query rc %d\n", rc);
    return -1;
  }
  piImgGetQueryRespIn rin{1, handle};
  piImgGetQueryRespOut image{};
  int16_t found = next(&rin, &image);
  piImgEndQueryIn ein{1, handle};
  piImgEndQueryOut eout{};
  end(&ein, &eout);
  // 4123: a record, and more may follow.
  if (found != 4123) {
    fprintf(stderr, "image query answer %d\n", found);
    return -1;
  }
  static int cbData;
  static char imageObject[64];
  std::vector<char> block(sizeof(piImgGetIn), '\0');
  auto* in = reinterpret_cast<piImgGetIn*>(block.data());
  in->stVersion = 4;
  in->handle = handle;
  snprintf(in->srcFsName, sizeof in->srcFsName, "%s", volume.c_str());
  snprintf(in->destFsName, sizeof in->destFsName, "%s", volume.c_str());
  std::string target = into;
  // Into a file, or, without one, onto the destination volume.
  in->destFileName = target.empty() ? nullptr : target.data();
  if (!onto.empty()) snprintf(in->destFsName, sizeof in->destFsName, "%s", onto.c_str());
  in->objIdHi = image.objIdHi;
  in->objIdLo = image.objIdLo;
  memcpy(in->objInfo, image.objInfo, image.objInfoLen);
  in->objInfoLen = image.objInfoLen;
  in->cbData = &cbData;
  in->cbKind = 1;
  in->progressInterval = 1;
  in->imageObj = reinterpret_cast<imageObject_t*>(imageObject);
  in->writeSize = 256 * 1024;
  in->trailingFlag = grouped;
  in->restoreOptions = verify;
  piImgGetOut out{};
  return get(in, &out, frontEnd);
}

// Backs the volume up, restores it into a file by the loaded plug-in in a
// second child, and compares the two.
class PiVolumeRestore : public PiVolumeBackup {
 protected:
  void backupAndRestore(int grouped, int verify) {
    const std::string install = installDir, logs = logDir, vol = volume;
    const std::string into = root.path() + "/restored.img";
    backupInChild(grouped, 0, {1013});
    expectChild([&] {
      Plugin p;
      CHILD_CHECK(p.start(install, logs), 1);
      uint32_t handle = p.openHandle(grouped);
      CHILD_CHECK(handle != 0, 2);
      int16_t rc = restoreInto(p, handle, vol, into, grouped, verify);
      if (rc != 0) {
        fprintf(stderr, "restore rc %d\n", rc);
        return 3;
      }
      piImgCloseIn cin{1, handle};
      piImgCloseOut cout{};
      CHILD_CHECK(p.close(&cin, &cout) == 0, 5);
      p.terminate();
      return 0;
    });
    server->stop();
    std::string command = "cmp " + volume + " " + into + " >/dev/null 2>&1";
    EXPECT_EQ(system(command.c_str()), 0);
    struct stat st{};
    ASSERT_EQ(stat(into.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
  }
};

TEST_F(PiVolumeRestore, AGroupedImageRestoresIntoAFileEqualToTheVolume) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupAndRestore(1, 0);
}

TEST_F(PiVolumeRestore, AnImageOfOneObjectRestoresVerifiedIntoAFileEqualToTheVolume) {
  ASSERT_NO_FATAL_FAILURE(startServer({"--funcmap", funcMapWithoutGroups()}));
  backupAndRestore(0, 1);
}

class PiVolumeRootTier : public PiVolumeBackup {
 protected:
  void SetUp() override {
    PiVolumeBackup::SetUp();
    if (HasFatalFailure()) return;
    if (getuid() != 0) GTEST_SKIP() << "the root tier needs uid 0";
    if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    backing = root.path() + "/disk.img";
    mountPoint = root.path() + "/mnt";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    ASSERT_EQ(truncate(volume.c_str(), 0), 0);
    std::ofstream(backing).close();
    ASSERT_EQ(truncate(backing.c_str(), 64 << 20), 0);
    loop = firstLine("losetup --find --show " + backing + " 2>/dev/null");
    if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "losetup cannot attach a loop device here";
    if (shell("mkfs.ext4 -q -F " + loop) != 0) GTEST_SKIP() << "mkfs.ext4 failed on " << loop;
    if (shell("mount -t ext4 " + loop + " " + mountPoint) != 0)
      GTEST_SKIP() << "a mount of " << loop << " failed (no mount rights here)";
    mounted = true;
    std::ofstream(mountPoint + "/a.txt") << std::string(300000, 'a');
    shell("sync");
  }
  void TearDown() override {
    if (mounted) shell("umount " + mountPoint);
    if (!loop.empty()) shell("losetup -d " + loop);
    PiVolumeBackup::TearDown();
  }
  std::string backing, mountPoint, loop;
  bool mounted = false;
};

TEST_F(PiVolumeRootTier, AStaticBackupSendsTheUsedBlocksReadOnlyAndMountsTheVolumeBack) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  volume = mountPoint;
  ASSERT_EQ(mountOptions(mountPoint).substr(0, 2), "rw");
  backupInChild(1, 0, {1012}, 0, 1);
  server->stop();
  EXPECT_EQ(mountOptions(mountPoint).substr(0, 2), "rw") << "read-write again afterwards";
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& o : stored) {
    if (o.type != 16) continue;
    EXPECT_GT(o.estimate, 300000u);
    EXPECT_LT(o.estimate, uint64_t{64} << 20) << "the free blocks are left out";
    EXPECT_EQ(o.estimate % 512, 0u);
  }
}

// A raw image restored onto a loop device that no file system uses: the
// device then holds the volume's bytes. The test command runs as root on a
// host with loop devices: a device that cannot be had fails the case.
TEST_F(PiVolumeRestore, ARawImageRestoresOntoAnUnusedLoopDevice) {
  ASSERT_EQ(getuid(), 0u) << "loop devices need root";
  ASSERT_NO_FATAL_FAILURE(startServer());
  backupInChild(1, 0, {1013});
  const std::string backing = root.path() + "/raw-volume.img";
  std::ofstream(backing).close();
  ASSERT_EQ(truncate(backing.c_str(), 64 * kMiB), 0);
  const std::string loop = firstLine("losetup --find --show " + backing + " 2>/dev/null");
  ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << "losetup gave no loop device";
  const std::string install = installDir, logs = logDir, vol = volume;
  expectChild([&] {
    Plugin p;
    CHILD_CHECK(p.start(install, logs), 1);
    uint32_t handle = p.openHandle(1);
    CHILD_CHECK(handle != 0, 2);
    int16_t rc = restoreInto(p, handle, vol, "", 1, 1, loop);
    if (rc != 0) fprintf(stderr, "restore rc %d\n", rc);
    piImgCloseIn cin{1, handle};
    piImgCloseOut cout{};
    p.close(&cin, &cout);
    p.terminate();
    return rc == 0 ? 0 : 3;
  });
  server->stop();
  EXPECT_EQ(shell("cmp " + volume + " " + loop), 0) << "the device holds the volume";
  shell("losetup -d " + loop);
  EXPECT_EQ(shell("cmp " + volume + " " + backing), 0);
}

}  // namespace
