// A NAS plug-in initialised over the in-memory API calls, with helpers to
// open handles and read what the fake recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/filer/nas_frame.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/fake_vltapi_nas.h"

namespace nas_test {

inline piNasInitIn_t initRecord(uint16_t version = 6, uint16_t release = 1, uint16_t level = 5) {
  piNasInitIn_t init{};
  init.stVersion = 1;
  init.clientVersion = version;
  init.clientRelease = release;
  init.clientLevel = level;
  snprintf(init.installDir, sizeof init.installDir, "/opt/vlt");
  return init;
}

inline int16_t callInit(piNasInitIn_t* init, piNasInitOut_t* out) {
  piInitIn_t generic{};
  generic.stVersion = 1;
  generic.initArg = init;
  return piNasInit(&generic, out);
}

// Every line traced or logged, to look for a text that must not be there.
inline std::string everythingWritten() {
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  std::string all;
  for (const fake_api::TraceLine& t : fake_api::state().traces) all += t.text + "\n";
  for (const fake_api::LogCall& l : fake_api::nas().logs) all += l.text + "\n";
  return all;
}

class NasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_api::reset();
    piNasInitIn_t init = initRecord();
    piNasInitOut_t out{};
    ASSERT_EQ(callInit(&init, &out), 0);
  }
  void TearDown() override { piTerminate(); }

  // A handle opened on a new API session.
  uint32_t open() {
    piNasOpenIn in{};
    in.stVersion = 1;
    snprintf(in.clientNode, sizeof in.clientNode, "nas1");
    snprintf(in.appType, sizeof in.appType, "KVDNAS");
    piNasOpenOut out{};
    EXPECT_EQ(piNasOpen(&in, &out), 0);
    return out.handle;
  }
  void close(uint32_t handle) {
    piNasHandleIn in{1, handle};
    piNasVersionOut out{};
    EXPECT_EQ(piNasClose(&in, &out), 0);
  }
  // The handle's control object as it stands.
  NasCtrlObject ctrl(uint32_t handle) {
    NasCtrlObject* c = nasCtrlObj(handle);
    return c != nullptr ? *c : NasCtrlObject{0, 0, 0, 0};
  }
  void script(const std::string& call, int16_t rc) {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().rc[call] = rc;
  }
  // The calls from now on.
  void forgetCalls() {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    fake_api::nas().calls.clear();
    fake_api::nas().logs.clear();
    fake_api::state().traces.clear();
  }
  fake_api::NasState nasState() {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    return fake_api::nas();
  }
  fake_api::State apiState() {
    std::lock_guard<std::mutex> lock(fake_api::stateMutex());
    return fake_api::state();
  }
};

}  // namespace nas_test
