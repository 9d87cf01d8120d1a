// Test support for the plug-in table and the services object: an
// installation directory of the case's own, named through VLT_DIR, whose
// "plugins" directory receives copies of the in-tree test plug-ins; the
// error log in a file; the services object and the table made and torn
// down around each case.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/environment_table.h"
#include "common/core/temp_dir_test_support.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/platform/client_util.h"
#include "common/platform/plugin_table.h"

namespace plugin_test {

// The names of the directory's entries in the order readdir gives them.
inline std::vector<std::string> directoryOrder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class PluginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(install.path().empty());
    installDir = install.path();
    pluginDir = install.file("plugins");
    savedDir = envVLT_DIR;
    envVLT_DIR = const_cast<char*>(installDir.c_str());
    log_capture::ensureMessageSystem();
    logPath = install.file("error.log");
    savedStream = errorLogFile.stream;
    savedEnabled = errorLogFile.enabled;
    errorLogFile.stream = fopen(logPath.c_str(), "w");
    errorLogFile.enabled = 1;
  }
  void TearDown() override {
    piGlobalTerminate();
    delete ClientUtilP;
    ClientUtilP = nullptr;
    envVLT_DIR = savedDir;
    fclose(errorLogFile.stream);
    errorLogFile.stream = savedStream;
    errorLogFile.enabled = savedEnabled;
  }

  void makePluginDir(mode_t mode = 0755) {
    ASSERT_EQ(mkdir(pluginDir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(pluginDir.c_str(), mode), 0);
  }
  // Copies the built plug-in into the plugins directory under name.
  std::string addPlugin(const char* built, const std::string& name, mode_t mode = 0755) {
    std::string to = pluginDir + "/" + name;
    std::filesystem::copy_file(built, to, std::filesystem::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
    return to;
  }
  // The services object, then the table.
  void load() {
    if (ClientUtilP == nullptr) ClientUtilP = new ClientUtil();
    piInitGlobalPluginTable();
    ASSERT_NE(getPiGlobalTableHandle(), nullptr);
  }
  std::string log() {
    fflush(errorLogFile.stream);
    FILE* f = fopen(logPath.c_str(), "r");
    std::string text;
    char buffer[4096];
    size_t n;
    while (f != nullptr && (n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    if (f != nullptr) fclose(f);
    return log_capture::withoutStamps(text);
  }
  std::vector<uint16_t> handles(uint8_t type = 0, uint32_t mask = 0) {
    uint16_t out[kPiMaxPlugins];
    uint8_t n = piGetPluginEntries(getPiGlobalTableHandle(), mask, type, out);
    return std::vector<uint16_t>(out, out + n);
  }
  piInfoBlock info(uint16_t handle) {
    piInfoBlock block{};
    EXPECT_EQ(piGetPluginInfo(getPiGlobalTableHandle(), handle, &block), 1);
    return block;
  }
  uint32_t status() { return getPiGlobalTableHandle()->support->status; }

  core_test::TempDir install{0755};
  std::string installDir;
  std::string pluginDir;
  std::string logPath;
  char* savedDir = nullptr;
  FILE* savedStream = nullptr;
  int32_t savedEnabled = 0;
};

}  // namespace plugin_test
