// The built libPiFiler.so: its exported names and link flags, a load by
// dlopen, and the client's plug-in framework loading it beside libPiVolume
// from a plugins directory, resolving the whole NAS table and initialising
// it with the NAS front end's init record over the real client API library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "common/messages/catalog_test_support.h"
#include "common/platform/plugin_test_support.h"
#include "common/sources/nas_records.h"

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

const char* const kNasEntries[] = {"piNasInit",
                                   "piTerminate",
                                   "piNasBeginQuery",
                                   "piNasClose",
                                   "piNasEndQuery",
                                   "piNasGet",
                                   "piNasGetQueryResp",
                                   "piNasOpen",
                                   "piNasSend",
                                   "piNasSignOnAsAdmin",
                                   "piNasSignOnAuthEx",
                                   "piNasSoAuthResult",
                                   "piNasBeginVerifierUpdate",
                                   "piNasVerifierUpdate",
                                   "piNasDelete",
                                   "piNasLoadToc"};

TEST(PiFilerLibrary, ExportsExactlyTheNasTableTheQueryAndTheGlobalPointer) {
  std::istringstream lines(command(std::string("nm -D --defined-only ") + VLT_PIFILER));
  std::set<std::string> exported;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    if (type == "A" || !isupper(static_cast<unsigned char>(type[0]))) continue;
    exported.insert(name.substr(0, name.find('@')));
  }
  std::set<std::string> expected(std::begin(kNasEntries), std::end(kNasEntries));
  expected.insert("piQueryApp");
  expected.insert("piNasglobalObjP");
  EXPECT_EQ(exported, expected);
}

TEST(PiFilerLibrary, BindsItsOwnNamesStaysLoadedLinksTheApiAndNeedsNothingOfTheImageFrame) {
  std::string dynamic = command(std::string("readelf -d ") + VLT_PIFILER);
  EXPECT_NE(dynamic.find("Shared library: [libvltapi64.so]"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("SYMBOLIC"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("NODELETE"), std::string::npos) << dynamic;
  std::string undefined = command(std::string("nm -D --undefined-only -C ") + VLT_PIFILER);
  EXPECT_EQ(undefined.find("volume::"), std::string::npos) << undefined;
  EXPECT_EQ(undefined.find("piImg"), std::string::npos) << undefined;
}

TEST(PiFilerLibrary, TheQueryBeforeInitDescribesItAndTerminateDropsTheGlobalObject) {
  void* lib = dlopen(VLT_PIFILER, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto query = reinterpret_cast<piQueryAppFunc_t>(dlsym(lib, "piQueryApp"));
  auto** global = static_cast<void**>(dlsym(lib, "piNasglobalObjP"));
  ASSERT_NE(query, nullptr);
  ASSERT_NE(global, nullptr);
  piQueryAppIn_t in{};
  in.stVersion = 1;
  piQueryAppOut_t out{};
  ASSERT_EQ(query(&in, &out), 0);
  EXPECT_STREQ(out.piName, "PINAS");
  EXPECT_STREQ(out.libName, "libPiFiler.so");
  EXPECT_EQ(strlen(out.description), 135u);
  EXPECT_EQ(out.piType, kPiTypeNas);
  EXPECT_NE(*global, nullptr);
  auto terminate = reinterpret_cast<void (*)()>(dlsym(lib, "piTerminate"));
  terminate();
  EXPECT_EQ(*global, nullptr);
  EXPECT_EQ(dlclose(lib), 0);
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

TEST_F(FrameworkCase, LoadsItBesideTheImagePlugInResolvesAllSixteenAndInitialisesIt) {
  makePluginDir();
  addPlugin(VLT_PIVOLUME, "libPiVolume.so");
  const std::string copy = addPlugin(VLT_PIFILER, "libPiFiler.so");
  load();
  ASSERT_EQ(handles(kPiTypeImage).size(), 1u) << log();
  std::vector<uint16_t> nas = handles(kPiTypeNas);
  ASSERT_EQ(nas.size(), 1u) << log();
  piInfoBlock block = info(nas[0]);
  EXPECT_STREQ(block.piName, "PINAS");
  EXPECT_STREQ(block.libName, "libPiFiler.so");
  EXPECT_EQ(block.version, 6);
  EXPECT_EQ(block.release, 1);
  EXPECT_EQ(block.level, 5);
  EXPECT_EQ(block.funcMap, 1u);

  piNasInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = 6;
  init.clientRelease = 1;
  init.clientLevel = 5;
  snprintf(init.installDir, sizeof init.installDir, "%s", installDir.c_str());
  snprintf(init.userOptionsFile, sizeof init.userOptionsFile, "%s/vlt.opt", installDir.c_str());
  snprintf(init.logDir, sizeof init.logDir, "%s", logDir.c_str());
  snprintf(init.errorLogName, sizeof init.errorLogName, "%s/vlterror.log", logDir.c_str());
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.clientUtil = ClientUtilP;
  generic.initArg = &init;
  piInitOut_t out{};
  int code = -1;
  Plugin_t* object = new_PiObj(getPiGlobalTableHandle(), nas[0], &generic, &out, &code);
  ASSERT_NE(object, nullptr) << code << log();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.stVersion, 1);
  void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  for (int slot = 0; slot < kPiFunctionSlots; ++slot)
    EXPECT_EQ(reinterpret_cast<void*>(object->funcs.slot[slot]), dlsym(lib, kNasEntries[slot]))
        << kNasEntries[slot];
  auto** global = static_cast<void**>(dlsym(lib, "piNasglobalObjP"));
  ASSERT_NE(global, nullptr);
  EXPECT_NE(*global, nullptr);
  // The front end ends the plug-in through its own terminate slot.
  reinterpret_cast<void (*)()>(reinterpret_cast<void*>(object->funcs.slot[1]))();
  EXPECT_EQ(*global, nullptr);
  dlclose(lib);
  destroy_PiObj(object);
}

}  // namespace
