// Snapshot control against the scripted snapshot plug-in, loaded through
// the host's plug-in table with both the host's and the plug-in's snapshot
// seams on and the pauses recorded instead of slept: the busy retry, the set
// calls, the options and the volume entry, the command failures, the OBF
// information, the status thread, the release order and a missing plug-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/platform/file_hooks.h"
#include "common/platform/plugin_test_support.h"
#include "common/platform/snapshot_test_plugin_script.h"
#include "plugins/volume/disk_mapper.h"
#include "plugins/volume/img_control.h"
#include "plugins/volume/img_frame.h"
#include "plugins/volume/img_platform.h"
#include "plugins/volume/img_return_codes.h"
#include "plugins/volume/img_snapshot.h"
#include "plugins/volume/img_volume.h"
#include "plugins/volume/volume_seams.h"
#include "plugins/volume/testing/fake_vltapi.h"
#include "plugins/volume/testing/volume_test_support.h"

namespace {

using volume_test::waitFor;

// Records the messages issued: the number, and the insert of 1259.
class SnapUtil : public ClientUtil {
 public:
  struct Message {
    int msgNum;
    std::string insert;
  };
  // The variadic argument is read only for 1259, because only there is it known to be a string.
  // For other numbers the arguments stay untouched and the insert stays empty. A null string is
  // recorded as empty too, and the message is recorded even when out is null.
  int suNlsprintf(char* out, int msgNum, ...) override {
    std::string insert;
    if (msgNum == 1259) {
      va_list args;
      va_start(args, msgNum);
      const char* text = va_arg(args, const char*);
      va_end(args);
      insert = text != nullptr ? text : "";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({msgNum, insert});
    // The write is bounded by kSuNlsBufferSize and not by a size from the caller, so a non-null
    // out must have at least that much room. Number 1200 gives "VLM1200W message".
    if (out != nullptr) snprintf(out, kSuNlsBufferSize, "VLM%04dW message", msgNum);
    return 0;
  }
  // An empty insert matches whatever was recorded, otherwise the whole text must be equal:
  // "kvdInitializeSnapshot" does not match a recorded "kvdInitializeSnapshotSet". The list is not
  // cleared within a test, so a hit may come from an earlier step; use inserts that differ from
  // step to step.
  bool issued(int msgNum, const std::string& insert = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Message& m : messages_)
      if (m.msgNum == msgNum && (insert.empty() || m.insert == insert)) return true;
    return false;
  }

 private:
  // The status thread is handed this object as well and can issue messages while the test thread
  // searches them.
  std::mutex mutex_;
  std::vector<Message> messages_;
};

// The recorder is installed as a plain function and has no way to reach the fixture, so its list
// lives at file level and SetUp empties it for each test.
std::mutex sleepMutex;
std::vector<unsigned> sleeps;
void recordSleep(unsigned seconds) {
  std::lock_guard<std::mutex> lock(sleepMutex);
  sleeps.push_back(seconds);
}
// Returns a copy made under the lock, so a caller can compare it without holding sleepMutex.
std::vector<unsigned> slept() {
  std::lock_guard<std::mutex> lock(sleepMutex);
  return sleeps;
}

struct UiReport {
  int32_t cbType;
  int16_t msgNum;
};
std::mutex uiMutex;
std::vector<UiReport> uiReports;
// Writing abort = 0 lets the operation go on. It takes uiMutex, so a test must not hold that mutex
// while it calls a step that may report.
void uiCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  std::lock_guard<std::mutex> lock(uiMutex);
  uiReports.push_back({in->cbType, in->msgNum});
  out->abort = 0;
}

// Brings up the plug-in, opens one handle and fills ctrl, attr and sendIn, so that a test can call
// the snapshot steps directly. The plug-in object itself is not made here; a test that needs it
// calls create() first.
class SnapshotCase : public plugin_test::PluginFixture {
 protected:
  void SetUp() override {
    PluginFixture::SetUp();
    fake_api::reset();
    {
      std::lock_guard<std::mutex> lock(sleepMutex);
      sleeps.clear();
    }
    {
      std::lock_guard<std::mutex> lock(uiMutex);
      uiReports.clear();
    }
    // Both seams and the recorder are in place before load(), so the plug-in table is built with
    // snapshots already enabled.
    psSetSnapshotSupportForTests(true);
    volume::setSnapshotSeam(true);
    volume::setSnapshotSleep(recordSleep);
    makePluginDir();
    if (withPlugin) {
      std::string path = addPlugin(VLT_TEST_PI_SCRIPTSNAP, "libPiScriptSnap.so");
      load();
      // RTLD_NOLOAD gives a handle only if the library is already in the process. The script found
      // through it is thus the one the host's copy reads, and a null handle means that load() did
      // not bring the library in.
      void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(lib, nullptr);
      auto get = reinterpret_cast<snapTestScriptFunc_t>(dlsym(lib, kSnapTestScriptName));
      // This gives back only the reference taken by the dlopen above. The function looked up stays
      // callable because the host's own reference keeps the library mapped.
      dlclose(lib);
      ASSERT_NE(get, nullptr);
      script = get();
      // The script belongs to the library and not to the fixture, so its values could outlast a
      // test if the library stays loaded. Each slot starts with no busy answers, result 0 and a
      // call count of 0.
      for (int i = 0; i < kSnapScriptSlots; ++i) {
        script->busy[i].store(0);
        script->result[i].store(0);
        script->calls[i].store(0);
      }
      script->logCount.store(0);
      script->statusCount = 0;
      script->statusNext.store(0);
      script->hang.store(0);
      script->release.store(0);
      for (auto& f : script->finished) f.store(0);
      script->snapVolName[0] = '\0';
    } else {
      load();
    }
    volume_test::InitRecord record(&util);
    ASSERT_EQ(record.run(), 0);
    piImgOpenIn in{};
    in.stVersion = 1;
    strcpy(in.clientNode, "ALPHA");
    strcpy(in.clientPassword, "SECRET1");
    strcpy(in.appType, "KVDIMG");
    piImgOpenOut out{};
    ASSERT_EQ(piImgOpen(&in, &out), 0);
    ctrl = imgCtrlObj(out.handle);
    ASSERT_NE(ctrl, nullptr);
    // Provider 2 is the one the scripted plug-in is found for; with 6 the creation fails with 665.
    ctrl->snapProvider = 2;
    attr.rawDevice = 1;
    strcpy(attr.fsName, "/dev/vg/lv");
    strcpy(attr.devName, "/dev/vg/lv");
    // The two words differ and neither is zero, so a swapped or dropped half shows up where the
    // volume entry is checked.
    attr.volSize = dsStruct64_t{1, 4096};
    sendIn.handle = out.handle;
    sendIn.imageObj = reinterpret_cast<imageObject_t*>(&imageTag);
  }
  void TearDown() override {
    // The order counts: the script is released first, then the status threads are waited for, and
    // only then do the plug-in object and the handle go. A status thread still running would hold
    // pointers to ctrl, util, attr and sendIn, which end with the test.
    if (script != nullptr) script->release.store(1);
    EXPECT_TRUE(waitFor([] { return volume::snapshotStatusThreads() == 0; }));
    if (ctrl != nullptr && ctrl->snapPluginObj != nullptr) {
      // With the three flags cleared nothing counts as started or initialised any more, so the
      // clean-up is left with the plug-in object and not with steps that the test broke off.
      ctrl->snapStarted = ctrl->snapInitialized = ctrl->snapSetInitialized = 0;
      imgCleanSnapshotPlugin(ctrl, &util);
    }
    piTerminate();
    fake_api::reset();
    // The recorder and both seams are global to the process, so they are put back for the tests
    // that follow.
    volume::setSnapshotSleep(nullptr);
    volume::setSnapshotSeam(false);
    psSetSnapshotSupportForTests(false);
    PluginFixture::TearDown();
  }

  // An ASSERT in a helper leaves only the helper. The test goes on after a failed create(), with
  // the failure recorded.
  void create() {
    ASSERT_EQ(imgCreateSnapshotPlugin(ctrl, &util), 0);
    ASSERT_NE(ctrl->snapPluginObj, nullptr);
  }
  // The copy is capped at kSnapScriptLog entries even when logCount is higher, so a long run does
  // not read past the log.
  std::vector<snapScriptCall_t> log() {
    int n = std::min(script->logCount.load(), kSnapScriptLog);
    return std::vector<snapScriptCall_t>(script->log, script->log + n);
  }
  // The count runs from SetUp on and is not reset between the steps of a test.
  int calls(int slot) { return script->calls[slot].load(); }

  bool withPlugin = true;
  SnapUtil util;
  snapTestScript_t* script = nullptr;
  CtrlObject* ctrl = nullptr;
  lvAttrib attr{};
  piImgSendIn sendIn{};
  int imageTag = 0;
};

TEST_F(SnapshotCase, ABusyPlugInIsAskedFourTimesWithThreeWaitsOfThirtySeconds) {
  create();
  // Four busy answers use up all four attempts. A wait stands between two attempts and none
  // follows the last, which gives 3 waits of 30, or 90 seconds in all, and then 4116 with the
  // snapshot still not initialised.
  script->busy[kSnapSlotInitialize].store(4);
  EXPECT_EQ(InitializeSnapshot(ctrl, &attr, &util), 4116);
  EXPECT_EQ(calls(kSnapSlotInitialize), 4);
  EXPECT_EQ(slept(), (std::vector<unsigned>{30, 30, 30}));
  EXPECT_EQ(ctrl->snapInitialized, 0u);
  EXPECT_TRUE(util.issued(1259, "kvdInitializeSnapshot"));

  // Three busy answers: the fourth call goes through.
  script->busy[kSnapSlotInitialize].store(3);
  EXPECT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  EXPECT_EQ(ctrl->snapInitialized, 1u);
  EXPECT_EQ(ctrl->snapHandle, kSnapScriptFirstHandle);
}

TEST_F(SnapshotCase, ARefusedCacheLocationIsNamedInTheMessage) {
  create();
  // The result stays set until it is changed, so both calls below are refused. The location is
  // empty in the first, which the message shows as <default>, and set in the second.
  script->result[kSnapSlotInitialize].store(19);
  EXPECT_EQ(InitializeSnapshot(ctrl, &attr, &util), 4153);
  EXPECT_TRUE(util.issued(1259, "SNAPSHOTCACHELocation (<default>)"));
  strcpy(ctrl->snapCacheLocation, "/var/cache/snap");
  EXPECT_EQ(InitializeSnapshot(ctrl, &attr, &util), 4153);
  EXPECT_TRUE(util.issued(1259, "SNAPSHOTCACHELocation (/var/cache/snap)"));

  // A failed set initialisation leaves nothing initialised.
  script->result[kSnapSlotInitialize].store(0);
  // The plain initialisation is allowed again, so the 4141 below can come only from the set call,
  // whose plug-in code 7 it stands for.
  script->result[kSnapSlotInitializeSet].store(7);
  ctrl->useSnapshotSet = 1;
  EXPECT_EQ(InitializeSnapshot(ctrl, &attr, &util), 4141);
  EXPECT_EQ(ctrl->snapSetInitialized, 0u);
  EXPECT_EQ(ctrl->snapInitialized, 0u);
  EXPECT_TRUE(util.issued(1259, "kvdInitializeSnapshotSet"));
}

TEST_F(SnapshotCase, TheSetCallsAreMadeOnlyForASnapshotSet) {
  create();
  ctrl->useSnapshotSet = 0;
  // A leftover value that the initialisation has to overwrite with 0; were it left alone, the
  // plug-in would get handle 77 although no set is in use.
  ctrl->snapSetHandle = 77;
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  EXPECT_EQ(calls(kSnapSlotInitializeSet), 0);
  EXPECT_EQ(ctrl->snapSetHandle, 0u) << "the snapshot is initialised with set handle 0";
  EXPECT_EQ(ctrl->snapSetInitialized, 0u);

  ctrl->useSnapshotSet = 1;
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // Collects the argument of each set call in log order, so the comparison checks their number and
  // their order at once: one call with 0, then one with 1. The first half made no such call, so
  // the whole log can be searched.
  std::vector<int> phases;
  for (const snapScriptCall_t& c : log())
    if (c.slot == kSnapSlotInitializeSet) phases.push_back(c.arg);
  EXPECT_EQ(phases, (std::vector<int>{0, 1}));
  EXPECT_EQ(ctrl->snapSetInitialized, 1u);
  EXPECT_EQ(ctrl->snapInitialized, 1u);
}

TEST_F(SnapshotCase, OptionsCarryCopiesAndABlockedOrEmptyCommandIsNull) {
  struct Row {
    const char* what;
    uint32_t blocked;
    const char* command;
    bool wantNull;
  };
  const Row rows[] = {
      {"a blocked command that is not empty", 1, "/usr/bin/freeze", true},
      {"an empty command", 0, "", true},
      {"a command", 0, "/usr/bin/freeze", false},
  };
  // The same ctrl serves all rows, so each row sets the block flags and both commands afresh. The
  // first row shows that the block flag wins over a command that is present.
  for (const Row& r : rows) {
    ctrl->blockPreSnapCmd = ctrl->blockPostSnapCmd = r.blocked;
    strcpy(ctrl->preSnapCmd, r.command);
    strcpy(ctrl->postSnapCmd, r.command);
    ctrl->snapCacheSize = 20;
    strcpy(ctrl->snapCacheLocation, "");
    // The values 11, 12 and 13 differ so that two exchanged idle fields would be noticed.
    ctrl->fsIdleWait = 11;
    ctrl->fsIdleWaitMin = 12;
    ctrl->fsIdleMinSet = 1;
    ctrl->fsIdleRetries = 13;
    kvdSnapshotOptions_t options{};
    ASSERT_EQ(PrepareSnapshotOptions(&options, ctrl), 0) << r.what;
    EXPECT_EQ(options.version, 2);
    EXPECT_EQ(options.snapshotType, 16u) << "the last word";
    EXPECT_EQ(options.cacheSize, 20u);
    EXPECT_EQ(options.cacheLocation, nullptr) << "an empty location";
    EXPECT_EQ(options.fsIdleWait, 11u);
    EXPECT_EQ(options.idleWaitMin, 12u);
    EXPECT_EQ(options.idleMinSet, 1);
    EXPECT_EQ(options.idleRetries, 13u);
    if (r.wantNull) {
      EXPECT_EQ(options.preSnapshotCmd, nullptr) << r.what;
      EXPECT_EQ(options.postSnapshotCmd, nullptr) << r.what;
    } else {
      ASSERT_NE(options.preSnapshotCmd, nullptr) << r.what;
      EXPECT_STREQ(options.preSnapshotCmd, r.command);
      EXPECT_NE(options.preSnapshotCmd, ctrl->preSnapCmd) << "a copy";
      EXPECT_STREQ(options.postSnapshotCmd, r.command);
    }
    // The two command copies belong to the caller, who frees them with free(). In the rows that
    // want null this does nothing.
    free(options.preSnapshotCmd);
    free(options.postSnapshotCmd);
  }
  // A null pointer on either side gives 4103 here, while the snapshot steps answer a null control
  // object or utility with 4169.
  EXPECT_EQ(PrepareSnapshotOptions(nullptr, ctrl), 4103);
  kvdSnapshotOptions_t options{};
  EXPECT_EQ(PrepareSnapshotOptions(&options, nullptr), 4103);
}

TEST_F(SnapshotCase, TheVolumeEntryCarriesTheSizeButNotForProviderSix) {
  create();
  strcpy(ctrl->snapCacheLocation, "/var/cache/snap");
  ctrl->snapCacheSize = 15;
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // ctrl holds the list as an untyped pointer, so the reader has to name the entry type.
  auto* entry = static_cast<kvdSnapVolumeList_t*>(ctrl->snapVolList);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->srcVolName, "/dev/vg/lv");
  // The two words come from attr.volSize, {1, 4096}, in the same order. The cache location and the
  // cache size of 15 end up in the target name and the second pair.
  EXPECT_EQ(entry->pair1[0], 1u);
  EXPECT_EQ(entry->pair1[1], 4096u);
  ASSERT_NE(entry->tgtVolName, nullptr);
  EXPECT_STREQ(entry->tgtVolName, "/var/cache/snap");
  EXPECT_EQ(entry->pair2[1], 15u);

  // The provider is changed only after the plug-in object exists. Creation would look for a
  // plug-in for provider 6 and fail; the initialisation just reads the number and leaves the size
  // at 0.
  ctrl->snapProvider = 6;
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // The entry is fetched again because the second initialisation may have replaced the list; the
  // old pointer must not be used after it.
  entry = static_cast<kvdSnapVolumeList_t*>(ctrl->snapVolList);
  EXPECT_EQ(entry->pair1[0], 0u);
  EXPECT_EQ(entry->pair1[1], 0u);
  ctrl->snapProvider = 2;
  CleanSnapVolList(ctrl);
  EXPECT_EQ(ctrl->snapVolList, nullptr);
}

TEST_F(SnapshotCase, AFailedPreCommandStopsAndAFailedPostCommandOnlyShows1200) {
  create();
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // The pre-start code 3 becomes 4193 and is only traced: no 1259 is issued for it and, as the
  // single UI report counted further down shows, the callback is not called either.
  script->result[kSnapSlotPreStart].store(3);
  EXPECT_EQ(PreStartSnapshot(ctrl, &attr, &sendIn, &util, uiCallback), 4193);
  EXPECT_FALSE(util.issued(1259, "kvdPreStartSnapshot"));
  EXPECT_TRUE(fake_api::traced("StartSnapshot(): PreSnapshotCmd failed with rc = 0; Stopping operation"));

  // Code 4 from the post-start call is let through: the step returns 0 and shows 1200 both as a
  // message and through the callback with type 13.
  script->result[kSnapSlotPostStart].store(4);
  EXPECT_EQ(PostStartSnapshot(ctrl, &attr, &sendIn, &util, uiCallback, 1), 0);
  EXPECT_TRUE(util.issued(1200));
  {
    // The lock covers only this block, because the later PostStartSnapshot call may run
    // uiCallback, which takes the same mutex.
    std::lock_guard<std::mutex> lock(uiMutex);
    ASSERT_EQ(uiReports.size(), 1u);
    EXPECT_EQ(uiReports[0].cbType, 13);
    EXPECT_EQ(uiReports[0].msgNum, 1200);
  }
  // This local hides the fixture's calls(int) for the rest of the test.
  std::vector<snapScriptCall_t> calls = log();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().slot, kSnapSlotPostStart);
  EXPECT_EQ(calls.back().arg, 1) << "the failure flag reaches the plug-in";

  // Another failure of the post-start call is the step's failure.
  script->result[kSnapSlotPostStart].store(7);
  // Code 7 gives 4141, the same mapping as for a failed set initialisation.
  EXPECT_EQ(PostStartSnapshot(ctrl, &attr, &sendIn, &util, uiCallback, 0), 4141);
  EXPECT_TRUE(util.issued(1259, "kvdPostStartSnapshot"));
}

TEST_F(SnapshotCase, AStartNamesTheSnapshotVolumeToReadWhenNoOBFObjectsAreSent) {
  create();
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // The start must put this name in place of "/dev/vg/lv" in attr.devName, so that the data is
  // read from the snapshot and not from the live volume.
  strcpy(script->snapVolName, "/dev/vg/lv-snap");
  volume::setSnapshotSeam(false);  // no status thread and no OBF objects
  ASSERT_EQ(StartSnapshot(ctrl, &attr, &sendIn, &util, uiCallback), 0);
  EXPECT_EQ(ctrl->snapStarted, 1u);
  EXPECT_STREQ(attr.devName, "/dev/vg/lv-snap");
  EXPECT_EQ(attr.onSnapshotDevice, 1u);
  EXPECT_TRUE(fake_api::traced("StartSnapshot():  Snapshot Callback Thread is not needed"));
  EXPECT_EQ(EndSnapshot(ctrl, &util), 0);
  EXPECT_EQ(ctrl->snapStarted, 0u);
}

// ---- OBF information ---------------------------------------------------------

struct ObfScript {
  // The list head that fakeOBFGetInfo hands out. It is kept at file level because the fake sits in
  // a function slot and gets no pointer to the test.
  uint8_t header[30];
  std::string obi, obd;
} obf;

// Takes the place of the plug-in's information call. It ignores the handle and returns 0 each
// time, so a failure seen by a test comes from the checks on the header or the files. snprintf
// cuts a name that is too long for its field.
int16_t fakeOBFGetInfo(uint32_t, kvdOBFInfo_t* info) {
  memcpy(info->obfExtListHdr, obf.header, sizeof obf.header);
  snprintf(info->obiFileName, sizeof info->obiFileName, "%s", obf.obi.c_str());
  snprintf(info->obdFileName, sizeof info->obdFileName, "%s", obf.obd.c_str());
  return 0;
}

TEST_F(SnapshotCase, TheOBFHeaderIsCheckedAndTheFileSizesAreTheFiles) {
  // A plug-in object on the stack with just one slot filled; create() is not used. No step that
  // needs another slot may be called while it is installed.
  Plugin_t fake{};
  // The cast goes through void (*)() because the two function types differ. The slot must still be
  // called with the signature of fakeOBFGetInfo.
  fake.funcs.slot[kSnapSlotOBFGetInfo] = reinterpret_cast<piFunc_t>(reinterpret_cast<void (*)()>(fakeOBFGetInfo));
  ctrl->snapPluginObj = &fake;
  std::string obi = install.file("snap.obi"), obd = install.file("snap.obd");
  // Each stream is a temporary and closes at the end of its statement, so the file is complete
  // before its size is asked for. The 70000 bytes do not fit in 16 bits: a size cut to that width
  // would read 4464.
  std::ofstream(obi, std::ios::binary) << std::string(48, 'i');
  std::ofstream(obd, std::ios::binary) << std::string(70000, 'd');
  struct Row {
    const char* what;
    std::vector<uint8_t> head;
    std::string obdName;
    int16_t want;
    const char* message;
  };
  // The successful row stands last, because the checks after the loop read the names and sizes it
  // leaves in ctrl.
  const Row rows[] = {
      {"no extents", {0xED, 0x01, 0, 0, 0, 30, 0, 0, 0, 0}, obd, 4139, nullptr},
      {"another magic", {0xEE, 0x01, 0, 0, 0, 62, 0, 0, 0, 2}, obd, 4103, "obfExtListHdr mismatch"},
      {"another version", {0xED, 0x02, 0, 0, 0, 62, 0, 0, 0, 2}, obd, 4103, "obfExtListHdr mismatch"},
      {"a missing OBD file", {0xED, 0x01, 0, 0, 0, 62, 0, 0, 0, 2}, install.file("none.obd"), 0,
       "GetSnapshotOBFFileSize(OBD)"},
      {"two extents", {0xED, 0x01, 0, 0, 0, 62, 0, 0, 0, 2, 0, 0, 2, 0}, obd, 0, nullptr},
  };
  for (const Row& r : rows) {
    // The heads hold 10 or 14 bytes of the 30, so without clearing the rest would still carry
    // bytes of the row before.
    memset(obf.header, 0, sizeof obf.header);
    memcpy(obf.header, r.head.data(), r.head.size());
    obf.obi = obi;
    obf.obd = r.obdName;
    // Zeroed for each row, so the sizes checked after the loop cannot be left over from an earlier
    // one.
    ctrl->obdFileSize = ctrl->obiFileSize = 0;
    int16_t rc = GetSnapshotOBFInfo(ctrl, &util);
    // A want of 0 together with a message means that some non-zero code is expected, whichever it
    // is; only the missing file uses this.
    if (r.message != nullptr && r.want == 0) {
      EXPECT_NE(rc, 0) << r.what;
    } else {
      EXPECT_EQ(rc, r.want) << r.what;
    }
    if (r.message != nullptr) {
      EXPECT_TRUE(util.issued(1259, r.message)) << r.what;
    }
    // Holds for the failing rows too: the header is copied into ctrl before it is judged.
    EXPECT_EQ(memcmp(ctrl->obfBuffer, obf.header, 30), 0) << r.what << ": the header is kept";
  }
  EXPECT_STREQ(ctrl->obdFileName, obd.c_str());
  EXPECT_STREQ(ctrl->obiFileName, obi.c_str());
  EXPECT_EQ(ctrl->obdFileSize, 70000u) << "the OBD file's own size";
  EXPECT_EQ(ctrl->obiFileSize, 48u);
  EXPECT_TRUE(fake_api::traced("GetSnapshotOBFInfo(): Version/Magic mismatch"));
  // The fake is a local variable. Without this line TearDown would find a non-null pointer and try
  // to release an object on the stack.
  ctrl->snapPluginObj = nullptr;

  uint64_t size = 7;
  // A null name or a null size pointer gives 4169; a name that is present but empty gives 4170.
  EXPECT_EQ(GetSnapshotOBFFileSize(nullptr, &size), 4169);
  EXPECT_EQ(GetSnapshotOBFFileSize(obd.c_str(), nullptr), 4169);
  EXPECT_EQ(GetSnapshotOBFFileSize("", &size), 4170);
}

// ---- The status thread ---------------------------------------------------------

TEST_F(SnapshotCase, TheStatusThreadRunsUntilTheSnapshotIsDoneOrFails) {
  create();
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // The thread gets 0, 0 and then 2, and stops at the 2, which makes three calls. The script is
  // filled in before the thread starts, so it is complete from the first call on.
  script->statusCount = 3;
  script->status[0] = 0;
  script->status[1] = 0;
  script->status[2] = 2;
  for (int i = 0; i < 3; ++i) script->statusResult[i] = 0;
  ASSERT_EQ(StartCallbackThread(ctrl, &util, &attr, &sendIn, uiCallback), 0);
  // The status block is read only once no status thread is left, so nothing writes to it during
  // the checks below.
  ASSERT_TRUE(waitFor([] { return volume::snapshotStatusThreads() == 0; }));
  EXPECT_EQ(calls(kSnapSlotStatus), 3);
  EXPECT_EQ(ctrl->snapStatus->status, 2u);
  EXPECT_TRUE(fake_api::traced("SnapshotStatusCallback(): Exiting, terminating thread..."));

  // A failing call: status 1 and the plug-in's own code.
  script->statusCount = 1;
  script->status[0] = 0;
  // Rewinds the script, so the new thread reads entry 0 and does not carry on behind the three
  // entries already used.
  script->statusNext.store(0);
  // Here the call itself fails, so the scripted 0 does not count and the block gets status 1.
  // snapRc keeps the plug-in's 7, not the 4141 that the steps make of it.
  script->result[kSnapSlotStatus].store(7);
  ASSERT_EQ(StartCallbackThread(ctrl, &util, &attr, &sendIn, uiCallback), 0);
  ASSERT_TRUE(waitFor([] { return volume::snapshotStatusThreads() == 0; }));
  EXPECT_EQ(ctrl->snapStatus->status, 1u);
  EXPECT_EQ(ctrl->snapStatus->snapRc, 7);
  EXPECT_TRUE(util.issued(1259, "kvdSnapshotStatusCallback"));

  // A block that reports a failing code is copied and issued.
  script->result[kSnapSlotStatus].store(0);
  script->statusNext.store(0);
  script->status[0] = 5;
  // This time the call succeeds and the failure is inside the block, so both numbers, 5 and 18,
  // must arrive in ctrl and in the message. Status 5 ends the thread as well.
  script->statusResult[0] = 18;
  ASSERT_EQ(StartCallbackThread(ctrl, &util, &attr, &sendIn, uiCallback), 0);
  ASSERT_TRUE(waitFor([] { return volume::snapshotStatusThreads() == 0; }));
  EXPECT_EQ(ctrl->snapStatus->status, 5u);
  EXPECT_EQ(ctrl->snapStatus->snapRc, 18);
  EXPECT_TRUE(util.issued(1259, "SnapshotCallback: snapStatus = 5, snapRc = 18"));
}

TEST_F(SnapshotCase, TerminatePollsTheStatusTwentyTimesAndReturnsItsMappedCode) {
  create();
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  // A status that stays 0 uses up the whole wait: 20 pauses of 1 second, recorded and not slept.
  // The block's code 18 then comes back as 4152.
  ctrl->snapStatus->status = 0;
  ctrl->snapStatus->snapRc = 18;
  EXPECT_EQ(TerminateSnapshot(ctrl, &util), 4152);
  EXPECT_EQ(slept(), std::vector<unsigned>(20, 1));
  EXPECT_EQ(ctrl->snapStatus->snapRc, 18) << "the block is not reset";
  // The snapshot counts as terminated although the step returned a failing code.
  EXPECT_EQ(ctrl->snapInitialized, 0u);

  // A finished status ends the wait at once; a clean code resets the block.
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  ctrl->snapStatus->status = 2;
  ctrl->snapStatus->snapRc = 0;
  EXPECT_EQ(TerminateSnapshot(ctrl, &util), 0);
  // Still the 20 pauses of the first half, since the list is not cleared within a test; the second
  // termination added none.
  EXPECT_EQ(slept().size(), 20u);
  EXPECT_EQ(ctrl->snapStatus->status, 0u);
}

// ---- Release ---------------------------------------------------------------------

TEST_F(SnapshotCase, AReleaseAfterAStartEndsTerminatesAndDestroysOnce) {
  create();
  ctrl->useSnapshotSet = 1;
  ASSERT_EQ(InitializeSnapshot(ctrl, &attr, &util), 0);
  ASSERT_EQ(StartSnapshot(ctrl, &attr, &sendIn, &util, uiCallback), 0);
  EXPECT_EQ(ctrl->snapStarted, 1u);
  // Marks the end of the log before the release, so that the calls made by the initialisation and
  // the start are left out below.
  int before = script->logCount.load();
  EXPECT_EQ(imgCleanSnapshotPlugin(ctrl, &util), 0);
  // The status thread has ended before the plug-in object went: none calls
  // it after the release, however late it started.
  EXPECT_EQ(volume::snapshotStatusThreads(), 0);
  std::vector<snapScriptCall_t> calls = log();
  std::vector<std::pair<int, uint32_t>> after;
  // Status calls are skipped because their number depends on how far the thread got. What remains
  // is fixed: end, then terminate for the snapshot handle, then terminate for the set handle, both
  // through the same slot.
  for (size_t i = static_cast<size_t>(before); i < calls.size(); ++i)
    if (calls[i].slot != kSnapSlotStatus) after.emplace_back(calls[i].slot, calls[i].handle);
  EXPECT_EQ(after, (std::vector<std::pair<int, uint32_t>>{{kSnapSlotEnd, ctrl->snapHandle},
                                                          {kSnapSlotTerminate, ctrl->snapHandle},
                                                          {kSnapSlotTerminate, ctrl->snapSetHandle}}));
  EXPECT_EQ(ctrl->snapPluginObj, nullptr);
  EXPECT_EQ(ctrl->snapVolList, nullptr);
  EXPECT_EQ(ctrl->snapStarted + ctrl->snapInitialized + ctrl->snapSetInitialized, 0u);
  // Checked through the log length: the second release returns 0 and must not reach the plug-in
  // again.
  int count = script->logCount.load();
  EXPECT_EQ(imgCleanSnapshotPlugin(ctrl, &util), 0);
  EXPECT_EQ(script->logCount.load(), count) << "a second release does nothing";
}

TEST_F(SnapshotCase, StepsWithoutAPlugInObjectFailWith4103) {
  using Step = int16_t (*)(CtrlObject*, lvAttrib*, piImgSendIn*, ClientUtil*);
  struct Row {
    const char* name;
    // The steps take different parameters. The lambdas capture nothing and so convert to this one
    // pointer type, each passing on only what its step takes.
    Step step;
  };
  const Row rows[] = {
      {"PreStartSnapshot", [](CtrlObject* c, lvAttrib* a, piImgSendIn* i, ClientUtil* u) {
         return PreStartSnapshot(c, a, i, u, nullptr);
       }},
      {"StartSnapshot", [](CtrlObject* c, lvAttrib* a, piImgSendIn* i, ClientUtil* u) {
         return StartSnapshot(c, a, i, u, nullptr);
       }},
      {"PostStartSnapshot", [](CtrlObject* c, lvAttrib* a, piImgSendIn* i, ClientUtil* u) {
         return PostStartSnapshot(c, a, i, u, nullptr, 0);
       }},
      {"EndSnapshot", [](CtrlObject* c, lvAttrib*, piImgSendIn*, ClientUtil* u) { return EndSnapshot(c, u); }},
      {"TerminateSnapshot",
       [](CtrlObject* c, lvAttrib*, piImgSendIn*, ClientUtil* u) { return TerminateSnapshot(c, u); }},
      {"TerminateSnapshotSet",
       [](CtrlObject* c, lvAttrib*, piImgSendIn*, ClientUtil* u) { return TerminateSnapshotSet(c, u); }},
      {"GetSnapshotOBFInfo",
       [](CtrlObject* c, lvAttrib*, piImgSendIn*, ClientUtil* u) { return GetSnapshotOBFInfo(c, u); }},
  };
  for (const Row& r : rows) {
    // create() has not been called, so ctrl is valid but has no plug-in object. The trace line
    // starts with the step's own name, so the names in the table must match the functions exactly.
    EXPECT_EQ(r.step(ctrl, &attr, &sendIn, &util), 4103) << r.name;
    EXPECT_TRUE(fake_api::traced(std::string(r.name) +
                                 "(): Snapshot Plugin unavailable during snapshot operation."))
        << r.name;
    EXPECT_EQ(r.step(nullptr, &attr, &sendIn, &util), 4169) << r.name;
    // ctrl still lacks the plug-in object here, yet the answer is 4169 and not 4103: the pointers
    // are checked before the plug-in.
    EXPECT_EQ(r.step(ctrl, &attr, &sendIn, nullptr), 4169) << r.name;
  }
  EXPECT_TRUE(util.issued(1259, "piSnapObjP is not init"));
  EXPECT_EQ(InitializeSnapshot(ctrl, nullptr, &util), 4169);
}

TEST_F(SnapshotCase, ThePlatformAnswersYesOnlyWhileTheSeamIsOn) {
  lvAttrib volume{};
  // SetUp has switched the seam on. No plug-in object is needed, and a zeroed volume is enough for
  // a yes.
  EXPECT_TRUE(psSnapshotOfVolumeSupported(&volume));
  EXPECT_TRUE(psNeedToSendObf());
  EXPECT_TRUE(psNeedsSnapshotCallbackThread());
  volume::setSnapshotSeam(false);
  EXPECT_FALSE(psSnapshotOfVolumeSupported(&volume));
  EXPECT_FALSE(psNeedToSendObf());
  EXPECT_FALSE(psNeedsSnapshotCallbackThread());
}

TEST_F(SnapshotCase, APlugInForAnotherProviderIsNotFound) {
  ctrl->snapProvider = 6;
  // A plug-in is loaded, but not for provider 6, and that is an error.
  EXPECT_EQ(imgCreateSnapshotPlugin(ctrl, &util), 665);
  EXPECT_EQ(ctrl->snapPluginObj, nullptr);
  ctrl->snapProvider = 13;
  // A return of 0 does not promise an object. Callers have to look at snapPluginObj as well.
  EXPECT_EQ(imgCreateSnapshotPlugin(ctrl, &util), 0) << "no provider asks for nothing";
  EXPECT_EQ(ctrl->snapPluginObj, nullptr);
}

class NoSnapshotPlugIn : public SnapshotCase {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which reads the flag to decide what to load. script then
    // stays null, so create(), log() and calls() are of no use in this fixture.
    withPlugin = false;
    SnapshotCase::SetUp();
  }
};

TEST_F(NoSnapshotPlugIn, CreationGivesZeroAndTheFirstStepFailsWith4103) {
  // An empty plug-in table is not an error at this point, unlike a table without the wanted
  // provider, which gives 665. The lack shows only at the first step.
  EXPECT_EQ(imgCreateSnapshotPlugin(ctrl, &util), 0);
  EXPECT_EQ(ctrl->snapPluginObj, nullptr);
  EXPECT_EQ(InitializeSnapshot(ctrl, &attr, &util), 4103);
  // The insert starts with "ps" here and with "pi" for the later steps. The match is exact, so the
  // two must not be exchanged.
  EXPECT_TRUE(util.issued(1259, "psSnapObjP is not init"));
  EXPECT_EQ(imgCleanSnapshotPlugin(ctrl, &util), 0);
}

// ---- The used-block lists in the trace -----------------------------------------

std::vector<std::string> traceLines() {
  // Takes the fake's state lock itself, and that mutex is not recursive: do not call this while
  // holding it.
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  std::vector<std::string> lines;
  for (const fake_api::TraceLine& t : fake_api::state().traces) lines.push_back(t.text);
  return lines;
}

TEST_F(SnapshotCase, UsedBlockListsAreShownInTheTrace) {
  // Each list is built from its tail, since a node points to the next one. The b list is passed as
  // the argument and the a list hangs on attr; they differ only in their second entry.
  DmUsedBlkList b2{100, 16, nullptr}, b1{0, 8, &b2};
  DmUsedBlkList a2{(1ull << 32) + 100, 24, nullptr}, a1{0, 8, &a2};
  attr.usedBlocks = &a1;
  strcpy(attr.fsName, "/data");
  // Drops the trace lines written since SetUp, so the counts below cover this one call.
  fake_api::reset();
  EXPECT_EQ(DisplayUsedBlockLists(ctrl, &attr, &b1, &util), 0);
  std::vector<std::string> lines = traceLines();
  auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(has("DisplayUsedBlockLists(): Diff in used block lists for /data"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(61, '=')), 3);
  EXPECT_TRUE(has("Before Start Snapshot"));
  // Each heading is underlined to its own length: "Before Start Snapshot" has 21 characters,
  // "Actual Used for BKUP" has 20.
  EXPECT_TRUE(has(std::string(21, '=')));
  EXPECT_TRUE(has("Actual Used for BKUP"));
  EXPECT_TRUE(has(std::string(20, '=')));
  EXPECT_TRUE(has("<0><0>:<0><8>"));
  EXPECT_TRUE(has("<0><100>:<0><16>"));
  // Start and length are each shown as a high and a low word, so 2^32 + 100 appears as <1><100>.
  // An entry this large shows that the upper half is not lost.
  EXPECT_TRUE(has("<1><100>:<0><24>"));
  auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  // Only the second entries can show which list stands under which heading, because <0><0>:<0><8>
  // is in both. A missing line would yield the end index, so these two checks rely on the has()
  // checks above.
  EXPECT_LT(at("Before Start Snapshot"), at("<0><100>:<0><16>"));
  EXPECT_LT(at("Actual Used for BKUP"), at("<1><100>:<0><24>"));

  fake_api::reset();
  // The same list on both sides: nothing differs, so the call returns 0 without writing the
  // heading.
  attr.usedBlocks = &b1;
  EXPECT_EQ(DisplayUsedBlockLists(ctrl, &attr, &b1, &util), 0);
  EXPECT_FALSE(fake_api::traced("Diff in used block lists"));
  EXPECT_EQ(DisplayUsedBlockLists(ctrl, &attr, nullptr, &util), 4103);
  attr.usedBlocks = nullptr;
  EXPECT_EQ(DisplayUsedBlockLists(ctrl, &attr, &b1, &util), 4103);
  EXPECT_TRUE(fake_api::traced("DisplayUsedBlockLists():  Invalid pointer, unable  to display lists"));
}

// ---- The backup driver with a snapshot ---------------------------------------

void refusingStamp(piImgCallBackIn* in, piImgCallBackOut* out) {
  // Must run first, because it sets abort to 0 and would undo the refusal made below for type 15.
  uiCallback(in, out);
  if (in->cbType == 15) out->abort = 1;
}

// Runs whole backups through piImgSend instead of single steps, with a small file in place of the
// volume.
class SnapshotBackup : public SnapshotCase {
 protected:
  void SetUp() override {
    SnapshotCase::SetUp();
    // Builds vg/lv under a temporary directory, parents first since mkdir makes one level. With
    // deviceRoot set to that directory, "/dev/vg/lv" leads to the file of 65536 bytes and no real
    // device is opened.
    std::string dev = install.file("dev");
    ASSERT_EQ(mkdir(dev.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dev + "/vg").c_str(), 0700), 0);
    std::ofstream(dev + "/vg/lv", std::ios::binary) << std::string(65536, 'v');
    volume::seams().deviceRoot = dev;
    ctrl->serverOption = 0;
    request.stVersion = 4;
    request.handle = sendIn.handle;
    request.objType = 6;
    request.isRaw = 1;
    strcpy(request.fsName, "/dev/vg/lv");
    request.readSize = 65536;
    request.cbData = &imageTag;
    request.imageObj = sendIn.imageObj;
    request.progressInterval = 3600;
    request.snapType = 2;
    request.imageGapSize = 32;
    request.bUseCondition = 1;
  }
  void TearDown() override {
    volume::resetSeams();
    SnapshotCase::TearDown();
  }
  // Leaves out the status calls, whose number and place in the log depend on the thread's timing.
  std::vector<int> steps() {
    std::vector<int> out;
    for (const snapScriptCall_t& call : log())
      if (call.slot != kSnapSlotStatus) out.push_back(call.slot);
    return out;
  }
  // A negative msgNum, the default, accepts any number, so a callback can be looked for by type
  // alone.
  bool reported(int32_t cbType, int16_t msgNum = -1) {
    std::lock_guard<std::mutex> lock(uiMutex);
    for (const UiReport& r : uiReports)
      if (r.cbType == cbType && (msgNum < 0 || r.msgNum == msgNum)) return true;
    return false;
  }
  piImgSendIn request{};
  piImgSendOut out{};
};

TEST_F(SnapshotBackup, TheStepsRunInOrderAroundTheDataAndTheSnapshotIsShown) {
  ASSERT_EQ(piImgSend(&request, &out, uiCallback), 0);
  EXPECT_TRUE(util.issued(1011));
  EXPECT_TRUE(reported(13, 1011));
  EXPECT_TRUE(reported(15)) << "the time stamp is saved before the start";
  // After the plug-in object's creation (slot 0).
  EXPECT_EQ(steps(), (std::vector<int>{0, kSnapSlotInitialize, kSnapSlotPreStart, kSnapSlotStart,
                                       kSnapSlotPostStart, kSnapSlotEnd, kSnapSlotTerminate}));
  EXPECT_EQ(ctrl->snapPluginObj, nullptr) << "released at the end";
  std::lock_guard<std::mutex> lock(fake_api::stateMutex());
  // The volume data and nothing more: with serverOption 0 no OBF objects follow it.
  EXPECT_EQ(fake_api::state().sent, std::string(65536, 'v'));
}

TEST_F(SnapshotBackup, AFrontEndThatRefusesTheTimeStampStopsBeforeTheStart) {
  EXPECT_EQ(piImgSend(&request, &out, refusingStamp), 4103);
  std::vector<int> made = steps();
  // Earlier steps may have run; what matters is that the start was not reached and, as checked
  // below, that no transaction was begun.
  EXPECT_EQ(std::count(made.begin(), made.end(), kSnapSlotStart), 0);
  EXPECT_EQ(ctrl->snapPluginObj, nullptr) << "the snapshot is released";
  EXPECT_TRUE(fake_api::callsNamed("beginTxn").empty());
}

// The time-stamp callback comes after the plug-in object is made: the test
// stands in for its OBF information there.
CtrlObject* obfCtrl = nullptr;
// piImgSend makes the plug-in object itself and releases it at the end, so the slot cannot be
// replaced beforehand and has to be replaced in every run. The callback is not given the control
// object, hence obfCtrl at file level.
void obfCallback(piImgCallBackIn* in, piImgCallBackOut* out) {
  uiCallback(in, out);
  if (in->cbType == 15 && obfCtrl != nullptr && obfCtrl->snapPluginObj != nullptr) {
    auto* object = static_cast<Plugin_t*>(obfCtrl->snapPluginObj);
    object->funcs.slot[kSnapSlotOBFGetInfo] =
        reinterpret_cast<piFunc_t>(reinterpret_cast<void (*)()>(fakeOBFGetInfo));
  }
}

TEST_F(SnapshotBackup, AGroupedSnapshotImageSendsItsOBFObjectsBeforeTheGroupCloses) {
  ctrl->serverOption = 1;
  obfCtrl = ctrl;
  std::string obi = install.file("snap.obi"), obd = install.file("snap.obd");
  const std::string obiBytes(32, 'i'), obdBytes(70000, 'd');
  std::ofstream(obi, std::ios::binary) << obiBytes;
  std::ofstream(obd, std::ios::binary) << obdBytes;
  struct Row {
    const char* what;
    std::vector<uint8_t> head;
    // The object types expected in the order sent. A header without extents drops the last two, 17
    // and 18, and the backup still succeeds.
    std::vector<int> types;
  } rows[] = {
      {"two OBF extents", {0xED, 0x01, 0, 0, 0, 62, 0, 0, 0, 2, 0, 0, 2, 0}, {6, 15, 16, 17, 18}},
      {"no OBF extents", {0xED, 0x01, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 2, 0}, {6, 15, 16}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the recorded calls and data, so each row is judged on its own run.
    fake_api::reset();
    memset(obf.header, 0, sizeof obf.header);
    memcpy(obf.header, row.head.data(), row.head.size());
    obf.obi = obi;
    obf.obd = obd;
    // A fresh copy for each row, so whatever a run may change in its input does not reach the
    // next.
    piImgSendIn in = request;
    ASSERT_EQ(piImgSend(&in, &out, obfCallback), 0);
    std::vector<int> types;
    size_t lastSend = 0, close = 0;
    std::string sent;
    {
      std::lock_guard<std::mutex> lock(fake_api::stateMutex());
      const auto& calls = fake_api::state().txnCalls;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "sendObj") {
          types.push_back(calls[i].name_.objType);
          lastSend = i;
        }
        // close starts at 0, so if no group call with action 3 is found, the comparison with
        // lastSend below fails as it should.
        if (calls[i].name == "group" && calls[i].action == 3) close = i;
      }
      sent = fake_api::state().sent;
    }
    EXPECT_EQ(types, row.types);
    EXPECT_GT(close, lastSend);
    // Only the row with all five objects has OBF data to compare.
    if (row.types.size() == 5) {
      // The list head with the OBI file behind it follows the volume data.
      std::string list = std::string(reinterpret_cast<const char*>(obf.header), 30) + obiBytes;
      // The list starts at 65536 + 46 = 65582 and is 30 + 32 = 62 bytes long, so the OBD data
      // starts at 65644. With its 70000 bytes the total is 135644.
      EXPECT_EQ(sent.substr(65536 + 46, list.size()), list);
      // The OBD data comes whole behind them, though the snapshot has ended.
      EXPECT_EQ(sent.size(), 65536 + 46 + list.size() + obdBytes.size());
      EXPECT_EQ(sent.substr(65536 + 46 + list.size()), obdBytes);
    }
  }
  // The control object ends with this test, so the pointer must not stay behind for a later
  // callback.
  obfCtrl = nullptr;
}

}  // namespace
