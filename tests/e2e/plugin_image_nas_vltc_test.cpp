// vltc's image and NAS commands with the built image and NAS plug-ins
// installed in the installation's plug-in directory, against a vltserver
// child: the commands reach the plug-ins, and the plug-ins the server
// through the real client API library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libraries/api/vltapi.h"
#include "tests/e2e/api_vltserver_test_support.h"
#include "tests/e2e/backup_vltc_test_support.h"
#include "tests/e2e/terminal_vltc_support.h"
#include "tests/e2e/vltc_spine_test_support.h"

namespace vltc_test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

class PluginVltc : public api_e2e::ApiSessionCase {
 protected:
  void SetUp() override {
    api_e2e::ApiSessionCase::SetUp();
    if (HasFatalFailure()) return;
    pluginDir = installDir + "/plugins";
    ASSERT_EQ(mkdir(pluginDir.c_str(), 0755), 0);
  }
  // A copy of the built plug-in, of the modes the loader takes.
  void install(const char* built, const std::string& name) {
    const std::string to = pluginDir + "/" + name;
    std::filesystem::copy_file(built, to);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
  }
  void registerAdmin() {
    std::string output;
    ASSERT_EQ(runVltserver({"register-admin", "--data-dir", dataDir, "ADMIN1", "--password-file", "-"},
                           "ADMINPW1\n", &output),
              0)
        << output;
  }
  void registerNode(const std::string& node, const std::string& password) {
    std::string output;
    ASSERT_EQ(runVltserver({"register-node", "--data-dir", dataDir, node, "--password-file", "-"},
                           password + "\n", &output),
              0)
        << output;
  }
  std::string listing() {
    std::string text;
    EXPECT_EQ(runVltserver({"list-objects", "--data-dir", dataDir}, "", &text), 0);
    return text;
  }
  std::vector<backup_test::StoredObject> objects() { return backup_test::parseObjects(listing()); }
  std::string pluginDir;
};

// A file space of the node registered on the server through the client API
// library the plug-in links, signed on as that node: the filer's volume as
// the server knows it before the first NAS backup from this client.
int registerFileSpace(const std::string& plugin, const char* node, const char* password,
                      const char* fsName, const char* fsType) {
  void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  CHILD_CHECK(lib != nullptr, 1);
  auto initEx = reinterpret_cast<vltRC_t (*)(vltHandle_t*, kvdInitExIn_t*, kvdInitExOut_t*)>(
      dlsym(lib, "kvdInitEx"));
  auto registerFs = reinterpret_cast<vltRC_t (*)(vltHandle_t, kvdRegFSData*)>(dlsym(lib, "kvdRegisterFS"));
  auto terminate = reinterpret_cast<vltRC_t (*)(vltHandle_t)>(dlsym(lib, "kvdTerminate"));
  CHILD_CHECK(initEx && registerFs && terminate, 2);
  kvdApiVersionEx version{2, 6, 1, 5, 0, 0};
  kvdInitExIn_t in{};
  in.stVersion = 4;
  in.apiVersion = &version;
  in.nodeName = node;
  in.nodePassword = password;
  in.applType = "KVDNAS";
  kvdInitExOut_t out{};
  out.stVersion = 1;
  vltHandle_t handle = 0;
  CHILD_CHECK(initEx(&handle, &in, &out) == 0, 3);
  kvdRegFSData fs{};
  fs.stVersion = 1;
  fs.fsName = fsName;
  fs.fsType = fsType;
  CHILD_CHECK(registerFs(handle, &fs) == 0, 4);
  terminate(handle);
  return 0;
}

// The NAS plug-in installed: BACKUP NAS needs NASNODENAME, signs on as the
// administrator for it, and each mode reaches the plug-in's send, which starts the
// server's operation of its kind and reports it; a wrong administrator
// password is asked again and, at the third, fails with nothing sent.
TEST_F(PluginVltc, BackupNasGoesThroughTheNasPlugInAndReportsTheOperation) {
  install(VLT_PIFILER, "libPiFiler.so");
  registerNode("nas1", "SECRET3");
  registerAdmin();
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string plugin = pluginDir + "/libPiFiler.so";
  expectChild([&] { return registerFileSpace(plugin, "nas1", "SECRET3", "/vol/a", "WAFL"); });
  auto backupNas = [&](const char* mode, const std::string& input, std::string* out,
                       std::string* err) {
    return run({"backup", "nas", "-nasnodename=nas1", mode, "/vol/a", "-password=secret1",
                "-testflags=enablescriptinput"},
               input, out, err);
  };
  std::string out, err;
  // Without NASNODENAME there is no filer to sign on for.
  EXPECT_NE(run({"backup", "nas", "-mode=full", "/vol/a", "-password=secret1"}, "", &out, &err), 0);
  EXPECT_EQ(countOf(out + err, "VLM1286E"), 1) << out << err;
  EXPECT_NE(backupNas("-mode=full", "ADMIN1\nWRONG1\nADMIN1\nWRONG2\nADMIN1\nWRONG3\n", &out, &err), 0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM1280I"), 0) << out << err;
  EXPECT_TRUE(objects().empty());

  struct Case {
    const char* mode;
    const char* started;  // the message of the mode
    uint32_t objectType;  // of the plug-in's send
  };
  const Case cases[] = {{"-mode=full", "VLM1280I", 13}, {"-mode=differential", "VLM1281I", 14}};
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(backupNas(c.mode, "ADMIN1\nADMINPW1\n", &out, &err), 0) << out << err;
    EXPECT_EQ(countOf(out, c.started), 1) << out;
    // The operation the server runs for the filer's node.
    EXPECT_EQ(countOf(out, "VLM1095I"), 1) << out;
    EXPECT_NE(out.find("Node:         NAS1"), std::string::npos) << out;
    EXPECT_EQ(countOf(out + err, "VLM1445E"), 0) << out << err;
    std::vector<backup_test::StoredObject> stored = objects();
    ASSERT_EQ(stored.size(), ++count);
    EXPECT_EQ(stored.back().type, c.objectType);
    EXPECT_EQ(stored.back().name(), "/NAS/IMAGE");
    EXPECT_EQ(countOf(listing(), "node=NAS1 "), static_cast<int>(count)) << "the filer's own objects";
  }
}

// NASNODENAME from the options file. The form BACKUP NAS nas1
// takes nas1 as a volume of the filer: there is none of that name, so it
// is refused with nothing sent. Without operands (DOMAIN.NAS unset) every
// NAS file space of the node is backed up, one object each; QUERY
// FILESPACE with CLASS=NAS lists them with their type.
TEST_F(PluginVltc, BackupNasWithoutOperandsTakesEveryFileSpaceOfTheFiler) {
  install(VLT_PIFILER, "libPiFiler.so");
  registerNode("nas1", "SECRET3");
  registerAdmin();
  sysExtra = "  NASNODENAME nas1\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string plugin = pluginDir + "/libPiFiler.so";
  for (const char* fs : {"/vol/a", "/vol/b"})
    expectChild([&] { return registerFileSpace(plugin, "nas1", "SECRET3", fs, "WAFL"); });
  const std::string admin = "ADMIN1\nADMINPW1\n";
  std::string out, err;
  EXPECT_NE(run({"backup", "nas", "nas1", "-mode=full", "-password=secret1", "-testflags=enablescriptinput"},
                admin, &out, &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM1228E Processing of nas1 failed."), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1095I"), 0) << out;
  EXPECT_TRUE(objects().empty()) << listing();

  EXPECT_EQ(run({"backup", "nas", "-mode=full", "-password=secret1", "-testflags=enablescriptinput"}, admin,
                &out, &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM1280I"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1095I"), 2) << "one operation a file space\n" << out;
  std::vector<backup_test::StoredObject> stored = objects();
  ASSERT_EQ(stored.size(), 2u) << listing();
  for (const backup_test::StoredObject& o : stored) {
    EXPECT_EQ(o.type, 13u);
    EXPECT_EQ(o.name(), "/NAS/IMAGE");
  }
  const std::string text = listing();
  EXPECT_EQ(countOf(text, "node=NAS1 fs=1 "), 1) << text;
  EXPECT_EQ(countOf(text, "node=NAS1 fs=2 "), 1) << text;

  EXPECT_EQ(run({"query", "filespace", "-class=nas", "-password=secret1", "-testflags=enablescriptinput"},
                admin, &out, &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM1282I"), 1) << out;
  for (const char* fs : {"/vol/a", "/vol/b"}) {
    const size_t at = out.find(std::string(" ") + fs + "\n");
    ASSERT_NE(at, std::string::npos) << fs << "\n" << out;
    const size_t start = out.rfind('\n', at) + 1;
    EXPECT_NE(out.substr(start, at - start).find(" WAFL "), std::string::npos) << out;
  }
}

// The line of the listing that ends with the name: empty when none does.
std::string lineEndingWith(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "\n");
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, at + name.size() - start);
}

// A NAS file space backed up through the installed NAS plug-in, then
// listed and restored through it. QUERY FILESPACE with CLASS=NAS dates the
// file space by its last image (the server keeps the date of the image it
// made), QUERY BACKUP with CLASS=NAS lists the image, with and without the
// file space named. RESTORE NAS always asks: answered no, nothing starts and
// the stop (an error) sets 12; answered yes, the server's restore operation
// for the filer starts and is reported, and the exit code is 8, the
// attention line of the question being a warning.
TEST_F(PluginVltc, NasImageListedAndRestoredThroughTheNasPlugIn) {
  install(VLT_PIFILER, "libPiFiler.so");
  registerNode("nas1", "SECRET3");
  registerAdmin();
  sysExtra = "  NASNODENAME nas1\n";
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string plugin = pluginDir + "/libPiFiler.so";
  expectChild([&] { return registerFileSpace(plugin, "nas1", "SECRET3", "/vol/a", "WAFL"); });
  const std::string admin = "ADMIN1\nADMINPW1\n";
  auto nas = [&](std::vector<std::string> args, const std::string& input, std::string* out,
                 std::string* err) {
    args.push_back("-password=secret1");
    args.push_back("-testflags=enablescriptinput");
    return run(args, input, out, err);
  };
  std::string out, err;
  ASSERT_EQ(nas({"query", "filespace", "-class=nas"}, admin, &out, &err), 0) << out << err;
  EXPECT_NE(lineEndingWith(out, "/vol/a").find(" 00/00/00 "), std::string::npos)
      << "never backed up\n" << out;
  ASSERT_EQ(nas({"backup", "nas", "/vol/a", "-mode=full"}, admin, &out, &err), 0) << out << err;

  for (const std::vector<std::string>& query :
       {std::vector<std::string>{"query", "backup", "-class=nas"},
        std::vector<std::string>{"query", "backup", "/vol/a", "-class=nas"}}) {
    SCOPED_TRACE(query.size());
    EXPECT_EQ(nas(query, admin, &out, &err), 0) << out << err;
    EXPECT_EQ(countOf(out, "VLM24017I"), 1) << out;
    const std::string image = lineEndingWith(out, "  A  /vol/a");
    ASSERT_EQ(image.rfind(" 1 ", 0), 0u) << out;
    EXPECT_NE(image.find("  Image  "), std::string::npos) << image;
    EXPECT_EQ(countOf(out, "  A  /vol/a\n"), 1) << "one image\n" << out;
  }
  // The image's backup date, as QUERY BACKUP shows it.
  const std::string image = lineEndingWith(out, "  A  /vol/a");
  const size_t dateAt = image.find("  Image  ") + 9;
  const std::string imageDate = image.substr(dateAt, image.find("  ", dateAt + 10) - dateAt);
  ASSERT_EQ(nas({"query", "filespace", "-class=nas"}, admin, &out, &err), 0) << out << err;
  const std::string fsLine = lineEndingWith(out, "/vol/a");
  EXPECT_NE(fsLine.find(" " + imageDate + " "), std::string::npos)
      << "dated by its image (" << imageDate << ")\n" << out;
  EXPECT_EQ(fsLine.find("00/00/00"), std::string::npos) << out;

  const std::string log = dataDir + "/vltserver.log";
  EXPECT_EQ(nas({"restore", "nas", "/vol/a"}, admin + "n\n", &out, &err), 12) << out << err;
  EXPECT_EQ(countOf(out, "VLM11021W"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM11348I The NAS file system /vol/a will be overwritten."), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1074E"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1095I"), 0) << out;
  EXPECT_EQ(countOf(api_test::readAll(log), "operation 3 "), 0) << "no restore was begun";

  EXPECT_EQ(nas({"restore", "nas", "/vol/a"}, admin + "y\n", &out, &err), 8) << out << err;
  EXPECT_EQ(countOf(out, "VLM11021W"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1074E"), 0) << out;
  EXPECT_EQ(countOf(out + err, "VLM1026E"), 0) << "no protocol error\n" << out << err;
  EXPECT_EQ(countOf(out, "VLM14955I Total number of objects restored:                   1"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM14959I Total number of objects failed:                     0"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM1095I"), 1) << out;
  EXPECT_EQ(countOf(out, "Operation:    full restore"), 1) << out;
  EXPECT_EQ(countOf(out, "Node:         NAS1"), 1) << out;
  const std::string logged = api_test::readAll(log);
  EXPECT_EQ(countOf(logged, "RemoteOpInit mover 1 operation 3 node NAS1: result 0"), 1) << logged;
  EXPECT_EQ(countOf(logged, "ObjRtrv of 1 NAS image(s) left to the data mover"), 1) << logged;
  EXPECT_EQ(countOf(logged, "EndTxn outside a transaction"), 0) << logged;
}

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

// An ext4 file system on a loop device over a sparse file of the case,
// mounted below the case's directory. The test command runs as root on a
// host with loop devices: a volume that cannot be made fails the case.
class LoopVolume {
 public:
  ~LoopVolume() {
    if (mounted) shell("umount " + mountPoint);
    if (!device.empty()) shell("losetup -d " + device);
  }
  void make(const std::string& dir, const std::string& name, uint64_t size) {
    backing = dir + "/" + name + ".disk";
    mountPoint = dir + "/" + name;
    ASSERT_EQ(getuid(), 0u) << "image volumes need root";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    std::ofstream(backing).close();
    ASSERT_EQ(truncate(backing.c_str(), static_cast<off_t>(size)), 0);
    device = firstLine("losetup --find --show " + backing + " 2>/dev/null");
    ASSERT_EQ(device.rfind("/dev/loop", 0), 0u) << "losetup gave no loop device";
    ASSERT_EQ(shell("mkfs.ext4 -q -F " + device), 0);
  }
  void mount(const char* options) {
    ASSERT_EQ(shell(std::string("mount -t ext4 -o ") + options + " " + device + " " + mountPoint), 0);
    mounted = true;
  }
  void umount() {
    ASSERT_EQ(shell("umount " + mountPoint), 0);
    mounted = false;
  }
  std::string backing, mountPoint, device;
  bool mounted = false;
};

// An ext4 volume of 64 MiB with a file on it, mounted with the options.
void makeMounted(LoopVolume& v, const std::string& dir, const std::string& name, const char* options) {
  ASSERT_NO_FATAL_FAILURE(v.make(dir, name, 64 * kMiB));
  ASSERT_NO_FATAL_FAILURE(v.mount("rw"));
  std::ofstream(v.mountPoint + "/a.txt") << std::string(300000, 'a');
  ASSERT_NO_FATAL_FAILURE(v.umount());
  ASSERT_NO_FATAL_FAILURE(v.mount(options));
}

// A group of an image of the volume opened through the client API library
// the plug-in links, signed on as ALPHA, its leader sent and committed and
// the group never closed: what a backup that failed half-way leaves.
int openGroupLeftOpen(const std::string& plugin, const char* fsName) {
  void* lib = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
  CHILD_CHECK(lib != nullptr, 1);
#define VLT_SYM(name) auto name##P = reinterpret_cast<decltype(&name)>(dlsym(lib, #name)); CHILD_CHECK(name##P != nullptr, 2)
  VLT_SYM(kvdInitEx);
  VLT_SYM(kvdRegisterFS);
  VLT_SYM(kvdBeginTxn);
  VLT_SYM(kvdGroupHandler);
  VLT_SYM(kvdBindMC);
  VLT_SYM(kvdSendObj);
  VLT_SYM(kvdEndSendObj);
  VLT_SYM(kvdEndTxn);
  VLT_SYM(kvdTerminate);
#undef VLT_SYM
  kvdApiVersionEx version{2, 6, 1, 5, 0, 0};
  kvdInitExIn_t in{};
  in.stVersion = 4;
  in.apiVersion = &version;
  in.nodeName = "ALPHA";
  in.nodePassword = "SECRET1";
  in.applType = "KVDIMAGE";
  kvdInitExOut_t out{};
  out.stVersion = 1;
  vltHandle_t h = 0;
  CHILD_CHECK(kvdInitExP(&h, &in, &out) == 0, 3);
  kvdRegFSData fs{};
  fs.stVersion = 1;
  fs.fsName = fsName;
  fs.fsType = "EXT4";
  const int16_t reg = kvdRegisterFSP(h, &fs);
  CHILD_CHECK(reg == 0 || reg == 2062, 4);
  kvdObjName leader{};
  snprintf(leader.fs, sizeof leader.fs, "%s", fsName);
  snprintf(leader.hl, sizeof leader.hl, "/KVDImage-SUN");
  snprintf(leader.ll, sizeof leader.ll, "/FULL");
  leader.objType = 6;  // an image
  CHILD_CHECK(kvdBeginTxnP(h) == 0, 5);
  kvdGroupHandlerIn_t g{};
  g.stVersion = 1;
  g.handle = h;
  g.groupType = 1;
  g.actionType = VLT_GROUP_OPEN;
  g.uniqueGroupTagP = "20261230000000";
  g.objNameP = &leader;
  CHILD_CHECK(kvdGroupHandlerP(&g) == 0, 6);
  kvdMcBindKey key{};
  key.stVersion = 1;
  CHILD_CHECK(kvdBindMCP(h, &leader, stBackup, &key) == 0, 7);
  kvdObjAttr attr{};
  attr.stVersion = 3;
  snprintf(attr.owner, sizeof attr.owner, "ALPHA");
  attr.mcNameP = key.mcName;
  CHILD_CHECK(kvdSendObjP(h, stBackup, nullptr, &leader, &attr, nullptr) == 0, 8);
  CHILD_CHECK(kvdEndSendObjP(h) == 0, 9);
  uint16_t reason = 0;
  CHILD_CHECK(kvdEndTxnP(h, 1, &reason) == 0, 10);
  kvdTerminateP(h);
  return 0;
}

// The image plug-in installed: BACKUP IMAGE of a mounted ext4 volume is a
// static backup of its used blocks (the free ones are left out) and leaves
// the volume mounted as it was, read-only or read-write.
TEST_F(PluginVltc, BackupImageOfAMountedVolumeSendsItsUsedBlocksAndLeavesTheMountAsItWas) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer());
  size_t images = 0;
  for (const char* options : {"ro", "rw"}) {
    SCOPED_TRACE(options);
    LoopVolume v;
    ASSERT_NO_FATAL_FAILURE(makeMounted(v, root.path(), std::string("vol-") + options, options));
    std::string out, err;
    EXPECT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0)
        << out << err;
    EXPECT_EQ(countOf(out, "VLM11359I"), 1) << out;
    EXPECT_EQ(countOf(out, "VLM11158I"), 1) << out;
    // Static: no snapshot.
    EXPECT_EQ(countOf(out, "VLM1012I"), 1) << out;
    EXPECT_EQ(countOf(out, "VLM14954I Total number of objects backed up:                  1"), 1) << out;
    EXPECT_EQ(mountOptions(v.mountPoint).substr(0, 2), options) << "mounted as before";
    std::vector<backup_test::StoredObject> data;
    for (const backup_test::StoredObject& o : objects())
      if (o.type == 16) data.push_back(o);
    ASSERT_EQ(data.size(), ++images);
    uint64_t largest = 0;
    for (const backup_test::StoredObject& o : data) largest = std::max<uint64_t>(largest, o.estimate);
    EXPECT_GT(largest, 300000u);
    EXPECT_LT(largest, 64 * kMiB) << "the free blocks are left out";
    EXPECT_EQ(largest % 512, 0u);
  }
}

// The image plug-in installed: QUERY IMAGE lists the image the plug-in
// finds on the server, with and without the volume named, with its size
// and file-system type; RESTORE IMAGE into a file writes the volume's
// image there, equal to the device.
TEST_F(PluginVltc, QueryImageListsTheImageAndRestoreImageWritesItBack) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer());
  LoopVolume v;
  ASSERT_NO_FATAL_FAILURE(makeMounted(v, root.path(), "vol", "ro"));
  std::string out, err;
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "image"}, std::vector<std::string>{"query", "image", v.mountPoint}}) {
    SCOPED_TRACE(args.size());
    std::vector<std::string> with = args;
    with.push_back("-password=secret1");
    EXPECT_EQ(run(with, "", &out, &err), 0) << out << err;
    EXPECT_EQ(countOf(out, "VLM1167I"), 1) << out;
    const size_t at = out.find(" 1      64.00 MB ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("  EXT4  "), std::string::npos) << line;
    EXPECT_NE(line.find("  A  " + v.mountPoint), std::string::npos) << line;
    EXPECT_EQ(countOf(out, " 2  "), 0) << "one image\n" << out;
  }

  const std::string into = root.path() + "/restored.img";
  EXPECT_EQ(run({"restore", "image", v.mountPoint, into, "-imagetofile", "-password=secret1"}, "", &out,
                &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM14955I Total number of objects restored:                   1"), 1) << out;
  EXPECT_EQ(shell("cmp " + v.device + " " + into), 0) << "the image equals the device";
  struct stat st {};
  ASSERT_EQ(stat(into.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 64 * kMiB);
}

// RESTORE IMAGE onto the mount point of another ext4 volume of the same
// size: that volume is unmounted, replaced by the image, mounted back
// read-only, and holds a clean file system with the source's files.
TEST_F(PluginVltc, RestoreImageOntoAnotherMountedVolumeReplacesItsFileSystem) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer());
  LoopVolume v, w;
  ASSERT_NO_FATAL_FAILURE(makeMounted(v, root.path(), "vol", "ro"));
  ASSERT_NO_FATAL_FAILURE(w.make(root.path(), "other", 64 * kMiB));
  ASSERT_NO_FATAL_FAILURE(w.mount("rw"));
  std::ofstream(w.mountPoint + "/b.txt") << "the other volume's own file";
  std::string out, err;
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(run({"restore", "image", v.mountPoint, w.mountPoint, "-noprompt", "-password=secret1"}, "",
                &out, &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM14955I Total number of objects restored:                   1"), 1) << out;
  EXPECT_EQ(mountOptions(w.mountPoint).substr(0, 2), "ro") << "mounted back read-only";
  EXPECT_EQ(shell("cmp " + v.mountPoint + "/a.txt " + w.mountPoint + "/a.txt"), 0);
  EXPECT_NE(access((w.mountPoint + "/b.txt").c_str(), F_OK), 0) << "the image replaced the file system";
  ASSERT_NO_FATAL_FAILURE(w.umount());
  EXPECT_EQ(shell("e2fsck -n -f " + w.device), 0) << "a clean file system";
}

// A 5 GiB ext4 volume (a sparse file behind its loop device): its used
// blocks lie below and above 4 GiB. Its image restored into a file equals
// the device byte for byte, the blocks above 4 GiB in their places and the
// free ones never written (the file stays sparse).
TEST_F(PluginVltc, AnImageOfAVolumeAbove4GiBRestoresIntoAFileEqualToTheDevice) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer());
  constexpr uint64_t kSize = uint64_t{5} << 30;
  LoopVolume v;
  ASSERT_NO_FATAL_FAILURE(v.make(root.path(), "big", kSize));
  ASSERT_NO_FATAL_FAILURE(v.mount("ro"));
  std::string out, err;
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  const std::string into = root.path() + "/big-restored.img";
  EXPECT_EQ(run({"restore", "image", v.mountPoint, into, "-imagetofile", "-password=secret1"}, "", &out,
                &err),
            0)
      << out << err;
  struct stat st {};
  ASSERT_EQ(stat(into.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, kSize / 8) << "the free blocks stay holes";
  EXPECT_EQ(shell("cmp " + v.device + " " + into), 0) << "the image equals the device";
  unlink(into.c_str());
}


// The objects of the listing under the image's names, in listing order.
std::vector<backup_test::StoredObject> imageObjects(const std::vector<backup_test::StoredObject>& all) {
  std::vector<backup_test::StoredObject> out;
  for (const backup_test::StoredObject& o : all)
    if (o.type == 6 || o.type == 15 || o.type == 16) out.push_back(o);
  return out;
}

// A group opened beforehand through the client API library for the
// volume's image, as a backup that failed half-way leaves it: the next
// BACKUP IMAGE finds it through the open-groups query and deletes it, and
// its own group closes; the first image stays as the inactive version.
TEST_F(PluginVltc, AnOpenGroupLeftBeforeABackupImageIsGoneAfterIt) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer());
  LoopVolume v;
  ASSERT_NO_FATAL_FAILURE(makeMounted(v, root.path(), "vol", "rw"));
  std::string out, err;
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  const std::string plugin = pluginDir + "/libPiVolume.so";
  const std::string fs = v.mountPoint;
  expectChild([&] { return openGroupLeftOpen(plugin, fs.c_str()); });
  std::vector<backup_test::StoredObject> before = objects();
  ASSERT_EQ(countOf(listing(), "KVD_TEMP_GROUP_LEADER"), 1) << listing();

  EXPECT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  EXPECT_EQ(countOf(out, "VLM1812I"), 1) << out;
  const std::string after = listing();
  EXPECT_EQ(countOf(after, "KVD_TEMP_GROUP_LEADER"), 0) << "the open group is gone\n" << after;
  std::vector<backup_test::StoredObject> images = imageObjects(objects());
  ASSERT_EQ(images.size(), 6u) << after;
  int active = 0, leaders = 0;
  for (const backup_test::StoredObject& o : images) {
    active += o.state == "active" ? 1 : 0;
    leaders += o.type == 6 ? 1 : 0;
  }
  EXPECT_EQ(active, 3) << "the new image's leader, extents and data\n" << after;
  EXPECT_EQ(leaders, 2) << after;
  EXPECT_EQ(before.size() + 3, images.size() + 1) << "three sent, the left leader deleted";
}

// MODE=INCREMENTAL after an image: the files changed since the image's
// date go to the server as files (no plug-in call moves them), the older
// ones stay out. DELETE BACKUP with OBJTYPE=IMAGE then deletes the
// volume's images through the plug-in's listing, after the question, and
// QUERY IMAGE finds none.
TEST_F(PluginVltc, IncrementalByImageDateAndDeleteImage) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer({"--backup-delete"}));
  LoopVolume v;
  ASSERT_NO_FATAL_FAILURE(makeMounted(v, root.path(), "vol", "rw"));
  std::string out, err;
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  // Past the image's date, whose unit is the second.
  sleep(2);
  std::ofstream(v.mountPoint + "/new.txt") << "written after the image";

  EXPECT_EQ(run({"backup", "image", "-mode=incremental", v.mountPoint, "-password=secret1"}, "", &out,
                &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out, "VLM11386I"), 1) << out;
  EXPECT_EQ(countOf(out, "VLM11359I"), 0) << "no image is sent\n" << out;
  EXPECT_EQ(countOf(out, "/new.txt [Sent]"), 1) << out;
  EXPECT_EQ(countOf(out, "/a.txt"), 0) << "older than the image\n" << out;
  std::vector<backup_test::StoredObject> stored = objects();
  size_t files = 0;
  for (const backup_test::StoredObject& o : stored)
    if (o.type == 1) {
      ++files;
      EXPECT_EQ(o.name(), "/new.txt");
    }
  EXPECT_EQ(files, 1u) << listing();
  ASSERT_EQ(imageObjects(stored).size(), 3u);

  // Answered no: nothing is deleted.
  run({"delete", "backup", v.mountPoint, "-objtype=image", "-password=secret1"}, "n\n", &out, &err);
  EXPECT_EQ(countOf(out, "VLM11463I"), 1) << out;
  EXPECT_EQ(imageObjects(objects()).size(), 3u) << out << err;

  EXPECT_EQ(run({"delete", "backup", v.mountPoint, "-objtype=image", "-password=secret1"}, "y\n", &out,
                &err),
            0)
      << out << err;
  EXPECT_EQ(countOf(out + err, "VLM0218E"), 0) << out << err;
  EXPECT_EQ(countOf(out, "VLM11461I"), 1) << out;
  EXPECT_EQ(imageObjects(objects()).size(), 0u) << listing();
  EXPECT_NE(run({"query", "image", "-password=secret1"}, "", &out, &err), 0);
  EXPECT_EQ(countOf(out + err, "VLM1302E"), 1) << out << err;
  EXPECT_EQ(countOf(listing(), "ll=\"new.txt\""), 1) << "the files stay";
}


// RESTORE IMAGE -PICK on a terminal, while the operation holds the
// keyboard for its abort key: the full-screen list shows the volume's
// active and inactive images, the line typed is marked, O takes it, the
// question is answered yes, and the marked (older) image replaces the file
// system of the destination volume. Cancelled with C, nothing is restored.
TEST_F(PluginVltc, RestoreImagePickOnATerminalRestoresTheMarkedImage) {
  install(VLT_PIVOLUME, "libPiVolume.so");
  ASSERT_NO_FATAL_FAILURE(startServer());
  LoopVolume v, w;
  ASSERT_NO_FATAL_FAILURE(makeMounted(v, root.path(), "vol", "ro"));
  std::string out, err;
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  // The second image holds a file the first does not.
  ASSERT_NO_FATAL_FAILURE(v.umount());
  ASSERT_NO_FATAL_FAILURE(v.mount("rw"));
  std::ofstream(v.mountPoint + "/b.txt") << std::string(200000, 'b');
  ASSERT_NO_FATAL_FAILURE(v.umount());
  ASSERT_NO_FATAL_FAILURE(v.mount("ro"));
  ASSERT_EQ(run({"backup", "image", v.mountPoint, "-password=secret1"}, "", &out, &err), 0) << out << err;
  ASSERT_NO_FATAL_FAILURE(w.make(root.path(), "other", 64 * kMiB));
  ASSERT_NO_FATAL_FAILURE(w.mount("rw"));
  std::ofstream(w.mountPoint + "/c.txt") << "the other volume's own file";

  const std::vector<std::string> args = {"restore", "image", "-pick", "-inactive", v.mountPoint,
                                         w.mountPoint, "-password=secret1"};
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 120;
  {
    TerminalVltc vltc(installDir, args, environment(), &size);
    ASSERT_TRUE(vltc.expect("Image restore: pick the images to restore")) << vltc.screen;
    ASSERT_TRUE(vltc.expect("Pick> ")) << vltc.screen;
    ASSERT_TRUE(vltc.type("C\r"));
    EXPECT_EQ(vltc.finish(), 0) << vltc.screen;
    EXPECT_EQ(access((w.mountPoint + "/c.txt").c_str(), F_OK), 0) << "cancelled\n" << vltc.screen;
  }
  TerminalVltc vltc(installDir, args, environment(), &size);
  ASSERT_TRUE(vltc.expect("Image restore: pick the images to restore")) << vltc.screen;
  ASSERT_TRUE(vltc.expect("  I   " + v.mountPoint)) << "the older image, inactive\n" << vltc.screen;
  ASSERT_TRUE(vltc.expect("Pick> ")) << vltc.screen;
  const size_t inactiveAt = vltc.screen.find("  I   " + v.mountPoint);
  const size_t activeAt = vltc.screen.find("  A   " + v.mountPoint);
  ASSERT_NE(activeAt, std::string::npos) << vltc.screen;
  const bool first = inactiveAt < activeAt;
  ASSERT_TRUE(vltc.type(first ? "1\r" : "2\r"));
  // Redrawn with the line marked.
  ASSERT_TRUE(vltc.expect(first ? "x    1. |" : "x    2. |")) << vltc.screen;
  ASSERT_TRUE(vltc.expect("Pick> ")) << vltc.screen;
  ASSERT_TRUE(vltc.type("O\r"));
  ASSERT_TRUE(vltc.expect("Do you want to go on?")) << vltc.screen;
  ASSERT_TRUE(vltc.type("y\r"));
  // The attention line of the question is a warning: a confirmed restore
  // ends with 8.
  EXPECT_EQ(vltc.finish(), 8) << vltc.screen;
  EXPECT_NE(vltc.screen.find("VLM14955I Total number of objects restored:                   1"),
            std::string::npos)
      << vltc.screen;
  EXPECT_EQ(shell("cmp " + v.mountPoint + "/a.txt " + w.mountPoint + "/a.txt"), 0) << vltc.screen;
  EXPECT_NE(access((w.mountPoint + "/b.txt").c_str(), F_OK), 0) << "the older image\n" << vltc.screen;
  EXPECT_NE(access((w.mountPoint + "/c.txt").c_str(), F_OK), 0) << "replaced\n" << vltc.screen;
}

}  // namespace
}  // namespace vltc_test
