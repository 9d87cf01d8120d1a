// The GUI's image list through vltagent with the built image plug-in
// installed in the installation's plug-in directory, against a vltserver
// child: an image vltc backed up through the same plug-in is listed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/agent_query_case.h"

namespace {

using agent_query_test::AgentQueryCase;
using agent_query_test::BackQry;
using agent_query_test::fieldText;
using agent_query_test::QueryResult;
using agent_query_test::runQuery;
using agent_test::AgentClient;

constexpr uint64_t kMiB = 1024 * 1024;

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

// An ext4 file system of 64 MiB on a loop device over a sparse file of the
// case, with one file, mounted read-only below the case's directory. The
// test command runs as root on a host with loop devices.
class LoopVolume {
 public:
  ~LoopVolume() {
    if (mounted) shell("umount " + mountPoint);
    if (!device.empty()) shell("losetup -d " + device);
  }
  void make(const std::string& dir, const std::string& name) {
    backing = dir + "/" + name + ".disk";
    mountPoint = dir + "/" + name;
    ASSERT_EQ(getuid(), 0u) << "image volumes need root";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    std::ofstream(backing).close();
    ASSERT_EQ(truncate(backing.c_str(), static_cast<off_t>(64 * kMiB)), 0);
    device = firstLine("losetup --find --show " + backing + " 2>/dev/null");
    ASSERT_EQ(device.rfind("/dev/loop", 0), 0u) << "losetup gave no loop device";
    ASSERT_EQ(shell("mkfs.ext4 -q -F " + device), 0);
    ASSERT_EQ(shell("mount -t ext4 -o rw " + device + " " + mountPoint), 0);
    mounted = true;
    std::ofstream(mountPoint + "/a.txt") << std::string(300000, 'a');
    ASSERT_EQ(shell("umount " + mountPoint), 0);
    mounted = false;
    ASSERT_EQ(shell("mount -t ext4 -o ro " + device + " " + mountPoint), 0);
    mounted = true;
  }
  std::string backing, mountPoint, device;
  bool mounted = false;
};

class AgentPluginLists : public AgentQueryCase {
 protected:
  void install(const char* built, const std::string& name) {
    const std::string dir = installDir + "/plugins";
    mkdir(dir.c_str(), 0755);
    const std::string to = dir + "/" + name;
    std::filesystem::copy_file(built, to, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(to.c_str(), 0755), 0);
  }
  BackQry imageQuery() const {
    BackQry q = backQry();
    q.fs.clear();
    q.fsID = 0;
    q.objType = 16;
    q.vssType = 15;
    return q;
  }
  LoopVolume volume;
};

TEST_F(AgentPluginLists, AnImageBackedUpThroughThePlugInIsListed) {
  ASSERT_NO_FATAL_FAILURE(prepare({}, [&] {
    ASSERT_NO_FATAL_FAILURE(install(VLT_PIVOLUME, "libPiVolume.so"));
    ASSERT_NO_FATAL_FAILURE(volume.make(root.path(), "vol"));
    std::string out, err;
    ASSERT_EQ(vltc({"backup", "image", volume.mountPoint}, &out, &err), 0) << out << err;
  }));
  QueryResult r = runQuery(gui, imageQuery().str());
  ASSERT_EQ(r.responses.size(), 1u) << agent.errors();
  const ic_test::Bytes& image = r.responses[0];
  EXPECT_EQ(AgentClient::typeOf(image), 0x11400u);
  EXPECT_EQ(fieldText(image, 18, agent_query_test::kBackRespData), volume.mountPoint);
  // The lister's success is not the server's end of a list: vote 2, 0.
  EXPECT_EQ(r.vote(), 2);
  EXPECT_EQ(r.reason(), 0);
}

}  // namespace
