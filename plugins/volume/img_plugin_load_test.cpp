// The built libPiVolume.so: its exported names and link flags, a load by
// dlopen, and the client's plug-in framework loading it from a plugins
// directory and initialising it with the image front end's init record
// over the real client API library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/messages/catalog_test_support.h"
#include "common/platform/plugin_test_support.h"
#include "common/sources/image_records.h"

namespace {

std::string command(const std::string& line) {
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(PiVolumeLibrary, ExportsExactlyTheEntriesAndTheTwoDataObjects) {
  std::istringstream lines(command(std::string("nm -D --defined-only ") + VLT_PIVOLUME));
  std::set<std::string> exported;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "A" || !isupper(static_cast<unsigned char>(type[0]))) continue;
    exported.insert(name.substr(0, name.find('@')));
  }
  const std::set<std::string> expected = {
      "piQueryApp",    "piImgInit",         "piTerminate", "piImgBeginQuery", "piImgClose",
      "piImgEndQuery", "piImgGet",          "piImgGetQueryResp", "piImgOpen", "piImgSend",
      "piImgQueryDisk", "piImgglobalObjP", "terminating"};
  EXPECT_EQ(exported, expected);
}

TEST(PiVolumeLibrary, BindsItsOwnNamesStaysLoadedAndLinksTheApiLibrary) {
  std::string dynamic = command(std::string("readelf -d ") + VLT_PIVOLUME);
  EXPECT_NE(dynamic.find("Shared library: [libvltapi64.so]"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("SYMBOLIC"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("NODELETE"), std::string::npos) << dynamic;
}

TEST(PiVolumeLibrary, TheQueryBeforeInitAndTheLibraryOutlivesItsUnload) {
  void* lib = dlopen(VLT_PIVOLUME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto query = reinterpret_cast<piQueryAppFunc_t>(dlsym(lib, "piQueryApp"));
  auto** global = static_cast<void**>(dlsym(lib, "piImgglobalObjP"));
  auto* terminating = static_cast<uint32_t*>(dlsym(lib, "terminating"));
  ASSERT_NE(query, nullptr);
  ASSERT_NE(global, nullptr);
  ASSERT_NE(terminating, nullptr);
  EXPECT_EQ(*terminating, 0u);
  piQueryAppIn_t in{};
  in.stVersion = 1;
  piQueryAppOut_t out{};
  ASSERT_EQ(query(&in, &out), 0);
  EXPECT_STREQ(out.piName, "PIIMAGE");
  EXPECT_EQ(strlen(out.description), 137u);
  EXPECT_EQ(out.version * 100 + out.release * 10 + out.level, 615);
  EXPECT_NE(*global, nullptr) << "the query made the global object";
  auto terminate = reinterpret_cast<void (*)()>(dlsym(lib, "piTerminate"));
  terminate();
  EXPECT_EQ(*global, nullptr);
  EXPECT_EQ(dlclose(lib), 0);
  void* still = dlopen(VLT_PIVOLUME, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(still, nullptr) << "a parked worker may still sleep in it";
  if (still != nullptr) dlclose(still);
}

class FrameworkCase : public plugin_test::PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    logDir = install.file("logs");
    ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
    ASSERT_TRUE(messages_test::copyRealEnglish(installDir));
    std::ofstream(installDir + "/vlt.sys")
        << "SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT 1500\n"
           "  NODENAME ALPHA\n";
    std::ofstream(installDir + "/vlt.opt") << "SERVERNAME local\n";
    setenv("VLTI_DIR", installDir.c_str(), 1);
    setenv("VLTI_CONFIG", (installDir + "/vlt.opt").c_str(), 1);
    setenv("VLTI_LOG", logDir.c_str(), 1);
    setenv("LD_LIBRARY_PATH", VLT_TEST_CATALOG_DIR, 1);
  }
  void TearDown() override {
    PluginFixture::TearDown();
    unsetenv("VLTI_DIR");
    unsetenv("VLTI_CONFIG");
    unsetenv("VLTI_LOG");
  }
  std::string logDir;
};

TEST_F(FrameworkCase, LoadsItFromThePluginsDirectoryAndTheFrontEndsInitSucceeds) {
  makePluginDir();
  const std::string copy = addPlugin(VLT_PIVOLUME, "libPiVolume.so");
  load();
  std::vector<uint16_t> images = handles(kPiTypeImage);
  ASSERT_EQ(images.size(), 1u) << log();
  piInfoBlock block = info(images[0]);
  EXPECT_STREQ(block.piName, "PIIMAGE");
  EXPECT_STREQ(block.libName, "libPiVolume.so");
  EXPECT_EQ(block.version, 6);
  EXPECT_EQ(block.release, 1);
  EXPECT_EQ(block.level, 5);
  EXPECT_EQ(block.funcMap, 1u);

  piImgInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = 6;
  init.clientRelease = 1;
  init.clientLevel = 5;
  snprintf(init.installDir, sizeof init.installDir, "%s", installDir.c_str());
  snprintf(init.userOptionsFile, sizeof init.userOptionsFile, "%s/vlt.opt", installDir.c_str());
  snprintf(init.logDir, sizeof init.logDir, "%s", logDir.c_str());
  snprintf(init.errorLogName, sizeof init.errorLogName, "%s/vlterror.log", logDir.c_str());
  init.clientUtil = ClientUtilP;
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = ClientUtilP;
  generic.initArg = &init;
  piInitOut_t out{};
  int code = -1;
  Plugin_t* object = new_PiObj(getPiGlobalTableHandle(), images[0], &generic, &out, &code);
  ASSERT_NE(object, nullptr) << code << log();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.stVersion, 1);
  for (int slot = 0; slot < 10; ++slot) EXPECT_NE(object->funcs.slot[slot], nullptr) << slot;

  void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(object->funcs.slot[1]), dlsym(lib, "piTerminate"));
  EXPECT_EQ(reinterpret_cast<void*>(object->funcs.slot[7]), dlsym(lib, "piImgOpen"));
  auto** global = static_cast<void**>(dlsym(lib, "piImgglobalObjP"));
  ASSERT_NE(global, nullptr);
  EXPECT_NE(*global, nullptr);
  // The framework keeps piTerminate as the image plug-in's terminate hook.
  piResetAPI();
  EXPECT_EQ(*global, nullptr);
  dlclose(lib);
  destroy_PiObj(object);
}

}  // namespace
