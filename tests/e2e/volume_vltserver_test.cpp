// The built image plug-in against vltserver through the real client API
// library: the host loads it by dlopen, initialises it with the front end's
// init record and a recording services object, opens handles with the
// node's password and a wrong one, and terminates it. Each case runs in a
// child process of its own, since the API set-up is process-wide.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/sources/image_records.h"
#include "libraries/api/vltapi.h"
#include "plugins/volume/testing/recording_client_util.h"
#include "tests/e2e/api_vltserver_test_support.h"
#include "tests/e2e/pivolume_vltserver_test_support.h"

namespace {

using api_e2e::ApiSessionCase;

struct Plugin {
  void* lib = nullptr;
  piQueryAppFunc_t query = nullptr;
  piFunc_t init = nullptr, open = nullptr, close = nullptr;
  void (*terminate)() = nullptr;
  void** global = nullptr;
  vltRC_t (*sessInfo)(vltHandle_t, kvdApiSessInfo*) = nullptr;

  bool load() {
    lib = dlopen(VLT_PIVOLUME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    query = reinterpret_cast<piQueryAppFunc_t>(dlsym(lib, "piQueryApp"));
    init = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgInit"));
    open = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgOpen"));
    close = reinterpret_cast<piFunc_t>(dlsym(lib, "piImgClose"));
    terminate = reinterpret_cast<void (*)()>(dlsym(lib, "piTerminate"));
    global = static_cast<void**>(dlsym(lib, "piImgglobalObjP"));
    // The API library the plug-in links, reached through its dependencies.
    sessInfo = reinterpret_cast<vltRC_t (*)(vltHandle_t, kvdApiSessInfo*)>(
        dlsym(lib, "kvdQuerySessInfo"));
    return query && init && open && close && terminate && global && sessInfo;
  }
  int16_t openWith(const char* password, uint32_t* handle) {
    piImgOpenIn in{};
    in.stVersion = 1;
    strcpy(in.clientNode, "ALPHA");
    strcpy(in.clientPassword, password);
    strcpy(in.appType, "KVDIMG");
    in.serverFunc23 = 1;
    piImgOpenOut out{};
    out.handle = 12345;
    int16_t rc = open(&in, &out);
    *handle = out.handle;
    return rc;
  }
  bool sessionOpen(vltHandle_t handle) {
    kvdApiSessInfo info{};
    info.stVersion = 3;
    return sessInfo(handle, &info) == 0;
  }
};

TEST_F(ApiSessionCase, ThePluginOpensWithTheNodesPasswordAndSignsOffAtItsEnd) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string install = installDir, logs = logDir;
  expectChild([&] {
    Plugin p;
    CHILD_CHECK(p.load(), 1);
    piQueryAppIn_t qin{};
    qin.stVersion = 1;
    piQueryAppOut_t qout{};
    CHILD_CHECK(p.query(&qin, &qout) == 0 && std::string(qout.piName) == "PIIMAGE", 2);

    volume_test::RecordingClientUtil util;
    CHILD_CHECK(pivolume_e2e::initImagePlugin(p.init, util, install, logs) == 0, 3);

    uint32_t handle = 0;
    CHILD_CHECK(p.openWith("SECRET1", &handle) == 0, 4);
    CHILD_CHECK(handle == 1, 5);
    CHILD_CHECK(p.sessionOpen(1), 6);
    uint32_t refused = 0;
    CHILD_CHECK(p.openWith("WrongOne77", &refused) == 137, 7);
    CHILD_CHECK(refused == 12345, 8);  // no handle given
    CHILD_CHECK(p.openWith("SECRET1", &handle) == 0 && handle == 2, 9);

    piImgCloseIn cin{1, 2};
    piImgCloseOut cout{};
    CHILD_CHECK(p.close(&cin, &cout) == 0, 10);
    CHILD_CHECK(p.close(&cin, &cout) == 4106, 11);

    p.terminate();
    CHILD_CHECK(*p.global == nullptr, 12);
    for (vltHandle_t h = 1; h < 5; ++h) CHILD_CHECK(!p.sessionOpen(h), 13);
    return 0;
  });
  server->stop();
  for (const std::string& file : {logDir + "/wqierror.log", dataDir + "/vltserver.log"}) {
    std::string text = serve_test::readFile(file);
    EXPECT_EQ(text.find("SECRET1"), std::string::npos) << file;
    EXPECT_EQ(text.find("WrongOne77"), std::string::npos) << file;
  }
}

}  // namespace
