// Test support for the snapshot-provider object: the scripted snapshot
// plug-in loaded through the plug-in fixture with snapshot support turned
// on, an initialised object, and a record of what reached the status
// callback. Retries do not wait (TEST_SETVSSDELAY 0) and the terminate
// bound and pauses are shortened.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/list_classes.h"
#include "common/files/file_spec.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/messages/trace_classes.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/platform/file_hooks.h"
#include "common/platform/plugin_test_support.h"
#include "common/platform/snapshot_test_plugin_script.h"
#include "common/sources/pi_snapshot.h"
#include "common/sources/snap_volume_list.h"

namespace snapshot_test {

// What one call of the status callback carried.
struct Report {
  // Decides which of the other fields are filled: 83 sets subCode, value and text, 66 sets rc and
  // fsName, and any other code leaves them all zero or empty.
  int code;
  int32_t subCode;  // code 83
  int32_t value;
  std::string text;
  int32_t rc;  // code 66
  std::string fsName;
};

// A static inside an inline function gives every source file the same mutex, built on first use.
// Hold it for any access to reports().
inline std::mutex& reportLock() {
  static std::mutex m;
  return m;
}
inline std::vector<Report>& reports() {
  static std::vector<Report> r;
  return r;
}

// The item's real type depends on the code: a statusRec_t for 83, a TxnBlock for 66. Texts are
// copied into strings, so a report stays valid after the caller's records are gone.
inline int recordReport(int code, TxnBlock* item, void*) {
  Report r{code, 0, 0, "", 0, ""};
  if (code == 83) {
    const auto* s = reinterpret_cast<const statusRec_t*>(item);
    r.subCode = s->kind;
    r.value = s->value;
    if (s->text != nullptr) r.text = s->text;
  } else if (code == 66) {
    r.rc = item->rc;
    if (item->fileSpec != nullptr && item->fileSpec->fs != nullptr) r.fsName = item->fileSpec->fs;
  }
  // The report is complete by now, so the lock covers only the append.
  std::lock_guard<std::mutex> hold(reportLock());
  reports().push_back(r);
  return 140;
}

// Waits up to ten seconds for done().
template <typename Done>
bool eventually(Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so one that already holds returns at once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each case gets a fresh DccPISnapshot bound to the scripted plug-in, whose script block the case
// reads and steers directly. SetUp has to install the plug-in before loading it and load it before
// the object can find it. TearDown goes the other way: let blocked calls go, wait for the
// monitors, destroy the object, then unload.
class SnapshotFixture : public plugin_test::PluginFixture {
 protected:
  void SetUp() override {
    useCatalogue();
    PluginFixture::SetUp();
    {
      // The list outlives the fixture, so reports of the previous case would otherwise be counted
      // in this one.
      std::lock_guard<std::mutex> hold(reportLock());
      reports().clear();
    }
    psSetSnapshotSupportForTests(true);
    // The switch has to be on for its value to count; 0 then replaces the 30-second retry delay.
    TEST_SETVSSDELAY.on = 1;
    TEST_SETVSSDELAY.value = 0;
    // One second for the terminate bound and 20 milliseconds between looks, instead of 20 seconds
    // and 1000 milliseconds.
    sources::snapSetWaitsForTests(1, 20);
    makePluginDir();
    scriptPath = addPlugin(VLT_TEST_PI_SCRIPTSNAP, "libPiScriptSnap.so");
    load();
    // RTLD_NOLOAD only finds a library that is already loaded, so the script reached here is the
    // one the object's calls use, not a second copy.
    void* lib = dlopen(scriptPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto get = reinterpret_cast<snapTestScriptFunc_t>(dlsym(lib, kSnapTestScriptName));
    // Drops only the reference taken two lines up. The loader's own keeps the library mapped, so
    // get stays callable.
    dlclose(lib);
    ASSERT_NE(get, nullptr);
    script = get();
    snap = std::make_unique<DccPISnapshot>();
    ASSERT_EQ(snap->setCallBackRoutine(recordReport), 0);
    DFcgLinkedList found(DccPISnapshot::cleanUpPluginInfo);
    ASSERT_EQ(snap->queryForPIType(kPiTypeSnapshot, nullptr, &found), 0);
    // Exactly one match makes item 0 certain to be the scripted plug-in.
    ASSERT_EQ(found.GetNumItems(), 1u);
    ASSERT_EQ(snap->setPIType(static_cast<pluginInfo*>(found.GetItemAt(0)->data), nullptr, nullptr),
              0);
    ASSERT_EQ(snap->isInit(), 1);
  }
  void TearDown() override {
    // Nothing may still run inside the plug-in when the fixture unloads it.
    if (script != nullptr) script->release.store(1);
    // The first wait comes before the object is destroyed and the second after it, because
    // unloading the library under a running monitor would pull away the code it executes.
    EXPECT_TRUE(eventually([] { return sources::snapRunningMonitors() == 0; }));
    snap.reset();
    EXPECT_TRUE(eventually([] { return sources::snapRunningMonitors() == 0; }));
    sources::snapSetWaitsForTests(0, 0);
    sources::snapSetCheckSessionForTests(nullptr);
    TEST_SETVSSDELAY.on = 0;
    TEST_SETVSSDELAY.value = 0;
    psSetSnapshotSupportForTests(false);
    PluginFixture::TearDown();
  }

  // The real catalogue, once per process: the messages shown are checked.
  static void useCatalogue() {
    static bool done = false;
    // done is set only at the end, so a failed attempt is repeated by the next case.
    if (done) return;
    messages_test::clearLocaleEnvironment();
    nlsObject_t* obj = newNlsGlobalObject(nullptr, 1);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    nlInitMutex();
    done = true;
  }

  // Initialises a snapshot of the volume: the handle, 0 when it failed.
  uint32_t initVolume(const char* source, const char* preCmd = nullptr, int* rc = nullptr) {
    kvdSnapVolumeList_t volume;
    // The list must be initialised before the name is set. The volume and options live on this
    // stack frame, and the texts stay the caller's.
    initSnapList(&volume);
    volume.srcVolName = const_cast<char*>(source);
    kvdSnapshotOptions_t options;
    memset(&options, 0, sizeof options);
    options.snapshotType = 5;
    options.preSnapshotCmd = const_cast<char*>(preCmd);
    uint32_t handle = 0;
    int r = snap->initializeSnapshot(&volume, &options, &handle);
    if (rc != nullptr) *rc = r;
    // Handle 0 says only that it failed; pass rc to learn the code.
    return r == 0 ? handle : 0;
  }
  uint8_t stateOf(uint32_t handle) {
    // A handle without a record gives 255, so a case can tell a forgotten snapshot from one in
    // some state.
    snapControl* rec = snap->findSnapControl(handle);
    return rec != nullptr ? rec->state.load() : 255;
  }
  int calls(int slot) { return script->calls[slot].load(); }
  std::vector<Report> taken() {
    // Returns a copy made under the lock, so a case can walk it while further reports arrive.
    std::lock_guard<std::mutex> hold(reportLock());
    return reports();
  }
  std::vector<uint32_t> handlesCalled(int slot) {
    std::vector<uint32_t> out;
    // The count is capped at the log's size to keep the loop inside the array. Handles come out in
    // logged order, repeats included.
    int n = std::min(script->logCount.load(), kSnapScriptLog);
    for (int i = 0; i < n; ++i)
      if (script->log[i].slot == slot) out.push_back(script->log[i].handle);
    return out;
  }
  kvdSnapshotData_t* data() {
    // Each call frees the previous block, so a pointer from an earlier data() must not be used
    // afterwards.
    dataBlock.reset(static_cast<kvdSnapshotData_t*>(calloc(1, sizeof(kvdSnapshotData_t))));
    return dataBlock.get();
  }

  // The block comes from calloc and must go back through free, not the default delete.
  struct FreeBlock {
    void operator()(void* p) const { free(p); }
  };
  std::string scriptPath;
  // Points into the plug-in library, so it is valid only until the fixture unloads it.
  snapTestScript_t* script = nullptr;
  // Reset by hand in TearDown: left to the destructor, it would go after the plug-in is unloaded.
  std::unique_ptr<DccPISnapshot> snap;
  std::unique_ptr<kvdSnapshotData_t, FreeBlock> dataBlock;
};

}  // namespace snapshot_test
