// The built NAS plug-in against vltserver, whose stand-in simulates the
// remote operations: the plug-in is installed into a plugins directory of
// safe modes and driven in a child process, as the NAS front end drives it,
// over the real client API library. A backup registers the NAS file space
// and a second one updates it, each answering the server's process number
// and token; a restore by list starts a restore; a delete removes the file
// space.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/sources/nas_records.h"
#include "tests/e2e/api_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;

// The entries of the plug-in, looked up in the loaded library.
struct NasPlugin {
  void* lib = nullptr;
  piFunc_t init = nullptr, open = nullptr, close = nullptr, beginQuery = nullptr, next = nullptr,
           endQuery = nullptr, del = nullptr;
  piNasSendFunc_t send = nullptr;
  piNasGetFunc_t get = nullptr;
  void (*terminate)() = nullptr;
  bool load(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    init = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasInit"));
    open = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasOpen"));
    close = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasClose"));
    beginQuery = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasBeginQuery"));
    next = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasGetQueryResp"));
    endQuery = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasEndQuery"));
    del = reinterpret_cast<piFunc_t>(dlsym(lib, "piNasDelete"));
    send = reinterpret_cast<piNasSendFunc_t>(dlsym(lib, "piNasSend"));
    get = reinterpret_cast<piNasGetFunc_t>(dlsym(lib, "piNasGet"));
    terminate = reinterpret_cast<void (*)()>(dlsym(lib, "piTerminate"));
    return init && open && close && beginQuery && next && endQuery && del && send && get &&
           terminate;
  }
};

class NasPluginCase : public ApiSessionCase {
 protected:
  void SetUp() override {
    ApiSessionCase::SetUp();
    if (HasFatalFailure()) return;
    std::string output;
    ASSERT_EQ(vltc_test::runVltserver(
                  {"register-node", "--data-dir", dataDir, "nas1", "--password-file", "-"},
                  "SECRET3\n", &output),
              0)
        << output;
    ASSERT_EQ(vltc_test::runVltserver({"grant-proxy", "--data-dir", dataDir, "nas1", "ALPHA"}, "",
                                      &output),
              0)
        << output;
    ASSERT_NO_FATAL_FAILURE(startServer());
    // Owned by the test's user and written by it alone, as the loader asks.
    std::string dir = installDir + "/plugins";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    plugin = dir + "/libPiFiler.so";
    std::filesystem::copy_file(VLT_PIFILER, plugin);
    ASSERT_EQ(chmod(plugin.c_str(), 0755), 0);
  }
  std::string plugin;
};

int16_t initPlugin(NasPlugin& p, const std::string& installDir) {
  piNasInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = 6;
  init.clientRelease = 1;
  init.clientLevel = 5;
  snprintf(init.installDir, sizeof init.installDir, "%s", installDir.c_str());
  snprintf(init.userOptionsFile, sizeof init.userOptionsFile, "%s/vlt.opt", installDir.c_str());
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.initArg = &init;
  piInitOut_t out{};
  return p.init(&generic, &out);
}

uint32_t openHandle(NasPlugin& p, int16_t* rc, const char* password = "SECRET1") {
  piNasOpenIn in{};
  in.stVersion = 1;
  snprintf(in.clientNode, sizeof in.clientNode, "ALPHA");
  snprintf(in.clientPassword, sizeof in.clientPassword, "%s", password);
  snprintf(in.appType, sizeof in.appType, "KVDNAS");
  piNasOpenOut out{};
  *rc = p.open(&in, &out);
  return out.handle;
}

piNasSendIn sendRequest(uint32_t handle, uint32_t occupancy) {
  piNasSendIn in{};
  in.stVersion = 1;
  in.handle = handle;
  snprintf(in.fsName, sizeof in.fsName, "/vol/a");
  snprintf(in.hlName, sizeof in.hlName, "/NAS");
  snprintf(in.llName, sizeof in.llName, "/IMAGE");
  snprintf(in.fsType, sizeof in.fsType, "WAFL");
  in.backupType = kNasBackupFull;
  in.fsOccupancyLo = occupancy;
  in.fsCapacityLo = 1000000;
  snprintf(in.nodeName, sizeof in.nodeName, "nas1");
  return in;
}

// The file spaces of the session's node named /vol/a: -1 on a failure.
int fileSpaces(NasPlugin& p, uint32_t handle, uint32_t* occupancy, int16_t* end) {
  piNasBeginQueryIn q{};
  q.stVersion = 1;
  q.handle = handle;
  q.queryType = kNasQueryFileSpaces;
  snprintf(q.fsName, sizeof q.fsName, "/vol/a");
  piNasVersionOut v{};
  *end = p.beginQuery(&q, &v);
  if (*end != 0) return -1;
  piNasHandleIn h{1, handle};
  int count = 0;
  piNasGetQueryRespOut r{};
  while ((*end = p.next(&h, &r)) == kNasRcMoreData) {
    if (strcmp(r.fsName, "/vol/a") == 0) {
      ++count;
      *occupancy = r.fsOccupancyLo;
    }
  }
  p.endQuery(&h, &v);
  return count;
}

TEST_F(NasPluginCase, BackupUpdateRestoreAndDeleteOfANasFileSpace) {
  const std::string path = plugin;
  const std::string install = installDir;
  expectChild([path, install] {
    NasPlugin p;
    CHILD_CHECK(p.load(path), 1);
    CHILD_CHECK(initPlugin(p, install) == 0, 2);
    int16_t rc = 0;
    uint32_t handle = openHandle(p, &rc);
    CHILD_CHECK(rc == 0 && handle == 1, 3);

    piNasSendIn in = sendRequest(handle, 500);
    piNasSendOut first{};
    CHILD_CHECK(p.send(&in, &first, nullptr) == 0, 4);
    CHILD_CHECK(first.processId != 0, 5);
    CHILD_CHECK(first.opToken[0] != 0, 6);
    CHILD_CHECK(strcmp(first.nodeName, "NAS1") == 0, 7);
    uint32_t occupancy = 0;
    int16_t end = 0;
    CHILD_CHECK(fileSpaces(p, handle, &occupancy, &end) == 1 && occupancy == 500, 8);

    // The second backup updates the registered file space.
    in = sendRequest(handle, 700);
    piNasSendOut second{};
    CHILD_CHECK(p.send(&in, &second, nullptr) == 0, 9);
    CHILD_CHECK(second.processId != 0 && second.processId != first.processId, 10);
    CHILD_CHECK(memcmp(second.opToken, first.opToken, sizeof first.opToken) != 0, 11);
    CHILD_CHECK(fileSpaces(p, handle, &occupancy, &end) == 1 && occupancy == 700, 12);

    // A restore of one listed image object, on a session of its own as the
    // front end runs it: the backups left the first one bound to a class.
    uint32_t restoreHandle = openHandle(p, &rc);
    CHILD_CHECK(rc == 0 && restoreHandle == 2, 18);
    piNasRestoreEntry_t entry{};
    entry.objType = kNasBackupFull;
    snprintf(entry.hlName, sizeof entry.hlName, "/NAS");
    snprintf(entry.llName, sizeof entry.llName, "/IMAGE");
    entry.objState = 1;
    piNasGetIn get{};
    get.stVersion = 1;
    get.handle = restoreHandle;
    snprintf(get.srcFsName, sizeof get.srcFsName, "/vol/a");
    snprintf(get.destFsName, sizeof get.destFsName, "/vol/a");
    snprintf(get.nodeName, sizeof get.nodeName, "nas1");
    get.restoreChain = &entry;
    piNasGetOut restored{};
    rc = p.get(&get, &restored, nullptr);
    CHILD_CHECK(rc == 0, 13);
    CHILD_CHECK(restored.processId != 0 && restored.processId != second.processId, 14);

    // The delete removes the file space: the query then finds nothing.
    piNasDeleteIn_t del{};
    del.stVersion = 1;
    del.handle = handle;
    snprintf(del.fsName, sizeof del.fsName, "/vol/a");
    del.deleteType = 0;
    del.repository = 1;
    piNasDeleteOut_t delOut{};
    CHILD_CHECK(p.del(&del, &delOut) == 0, 15);
    // The server has no file space of that name left: the query answers 2.
    CHILD_CHECK(fileSpaces(p, handle, &occupancy, &end) == 0 && end == 2, 16);

    piNasHandleIn h{1, handle};
    piNasVersionOut v{};
    CHILD_CHECK(p.close(&h, &v) == 0, 17);
    // The restore's handle is left to the termination.
    p.terminate();
    return 0;
  });
}

TEST_F(NasPluginCase, AWrongPasswordOpensNoHandleAndTheRefusalIsReturned) {
  const std::string path = plugin;
  const std::string install = installDir;
  expectChild([path, install] {
    NasPlugin p;
    CHILD_CHECK(p.load(path), 1);
    CHILD_CHECK(initPlugin(p, install) == 0, 2);
    int16_t rc = 0;
    openHandle(p, &rc, "WRONG99");
    CHILD_CHECK(rc == 137, 3);
    piNasHandleIn h{1, 1};
    piNasVersionOut v{};
    CHILD_CHECK(p.close(&h, &v) == 4106, 4);
    p.terminate();
    return 0;
  });
}

}  // namespace
