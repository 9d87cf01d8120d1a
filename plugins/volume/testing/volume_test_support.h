// Test support for the image plug-in over the in-memory API calls: an init
// record of the front end's form, the plug-in set up and torn down around
// each case, opens and closes by handle, and a bounded wait.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/recording_client_util.h"

namespace volume_test {

// Waits up to seconds for the condition; its last answer.
inline bool waitFor(const std::function<bool()>& condition, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline char* kArgv[] = {const_cast<char*>("vltc"), nullptr};

// The front end's init record: version 1, expecting 6.1.5.
struct InitRecord {
  piImgInitIn_t init{};
  piInitIn_t generic{};
  piImgInitOut_t out{};
  explicit InitRecord(ClientUtil* util = nullptr) {
    init.stVersion = 1;
    init.clientVersion = 6;
    init.clientRelease = 1;
    init.clientLevel = 5;
    strcpy(init.installDir, "/opt/vlt/install");
    strcpy(init.userOptionsFile, "/opt/vlt/install/vlt.opt");
    strcpy(init.logDir, "/var/log/vlt");
    strcpy(init.errorLogName, "/var/log/vlt/vlterror.log");
    init.argv = kArgv;
    init.trAppl = 1;
    init.trImageThread = 1;
    init.clientUtil = util;
    generic.stVersion = 1;
    generic.clientUtil = util;
    generic.initArg = &init;
  }
  int16_t run() { return piImgInit(&generic, &out); }
};

class VolumeCase : public ::testing::Test {
 protected:
  void SetUp() override { fake_api::reset(); }
  void TearDown() override {
    piTerminate();
    fake_api::reset();
  }
  void initialise() {
    InitRecord record(&util);
    ASSERT_EQ(record.run(), 0);
  }
  // The handle of a new open, or 0 with the code in rc.
  uint32_t open(const char* password = "SECRET1", int16_t* rc = nullptr, uint16_t version = 1) {
    piImgOpenIn in{};
    in.stVersion = version;
    strcpy(in.clientNode, "ALPHA");
    strcpy(in.clientOwner, "root");
    strcpy(in.clientPassword, password);
    strcpy(in.appType, "KVDIMG");
    strcpy(in.options, "-TCPPORT=1500");
    in.serverFunc23 = 1;
    piImgOpenOut out{};
    int16_t code = piImgOpen(&in, &out);
    if (rc != nullptr) *rc = code;
    return code == 0 ? out.handle : 0;
  }
  int16_t close(uint32_t handle, uint16_t version = 1) {
    piImgCloseIn in{version, handle};
    piImgCloseOut out{};
    return piImgClose(&in, &out);
  }
  DFcgArray* array() { return piImgglobalObjP.load()->AccessctrlObj(); }

  RecordingClientUtil util;
};

}  // namespace volume_test
