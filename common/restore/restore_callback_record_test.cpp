// The callback record as the restore routines fill it: the classic restore
// from a list entry and its request, the no-query restore from the object in
// hand and its destination, and the mount question of a no-query restore,
// which carries the device class and volume names and its own mark.
#include "common/restore/restore_callback_data.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/comm/verb_peer_test_support.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/operations/status_handlers_test_support.h"
#include "common/platform/threads.h"
#include "common/restore/no_query_restore.h"
#include "common/restore/nqr_stream_state.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_constants.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/restore/restore_spec.h"
#include "common/restore/restore_writer.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::VerbPeer;

int quiet(int, rCallBackData*, void*, int, uint64_t, double, int) { return 140; }

// A restore object without a session and one request; the record starts
// with the leftovers of an earlier object, which a fill must not keep.
class CallbackRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    mpPoolInit();
    restore::rsStopRecording();
    o = new_RestoreObj(nullptr, 0, quiet, nullptr);
    ASSERT_NE(o, nullptr);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    rCallBackData* cb = o->cbData;
    cb->noQueryMount = 1;
    cb->subfilePiece = 1;
    cb->msgText = "left over";
    cb->active = 1;
    cb->hasDest = 1;
    cb->driveLetter = 'Q';
  }
  void TearDown() override {
    if (o != nullptr) delete_RestoreObj(o);
    if (spec != nullptr) {
      rmDestroyRestSpec(spec);
      delete_RestoreSpec(spec);
    }
  }
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
};

TEST_F(CallbackRecord, TheClassicFillTakesTheEntryAndItsRequest) {
  struct Row {
    const char* what;
    uint8_t tsaType;
    bool withDest;
    uint8_t active;
    const char* fsShown;  // the server and destination file space shown
  } rows[] = {
      {"a local entry to its own place", kTsaLocal, false, 1, "/srvfs"},
      {"an inactive entry to a destination", kTsaLocal, true, 0, "/srvfs"},
      {"a directory-tree entry", 6, true, 1, "VOL1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fileSpec_t* source = fmNewFileSpec("/fs", "/dir", "/*");
    ASSERT_NE(source, nullptr);
    source->driveLetter = 'C';
    if (r.tsaType == 6) {
      source->tsaType = 6;
      ASSERT_EQ(fmSetVolume(source, "VOL1"), 0);
    }
    fileSpec_t* dest = r.withDest ? fmNewFileSpec("/dst", "/d", "") : nullptr;
    rmDestroyRestSpec(spec);
    spec->fileSpec = source;
    spec->destFileSpec = dest;

    RestEntry_t e{};
    e.fsID = 7;
    e.fsName = const_cast<char*>("/srvfs");
    e.hl = const_cast<char*>("/dir");
    e.ll = const_cast<char*>("/a");
    e.destFsName = const_cast<char*>("/srvfs");
    e.destHl = const_cast<char*>("/d");
    e.destLl = const_cast<char*>("/a");
    e.tsaType = r.tsaType;
    e.active = r.active;
    e.hasDest = r.withDest ? 1 : 0;
    SetupCallback(o, spec, &e);

    const rCallBackData* cb = o->cbData;
    EXPECT_EQ(cb->fsID, 7u);
    EXPECT_STREQ(cb->fsName, r.fsShown);
    EXPECT_STREQ(cb->destFsName, r.fsShown);
    EXPECT_STREQ(cb->hl, "/dir");
    EXPECT_STREQ(cb->destLl, "/a");
    EXPECT_EQ(cb->attrib, &e.attrib);
    EXPECT_EQ(cb->active, r.active);
    EXPECT_EQ(cb->driveLetter, 'C');
    EXPECT_EQ(cb->hasDest, r.withDest ? 1 : 0);
    EXPECT_EQ(cb->destSpec, dest) << "the request's destination until the object's is made";
    EXPECT_EQ(cb->subfilePiece, 0);
    EXPECT_EQ(cb->noQueryMount, 0);
    EXPECT_EQ(cb->msgText, nullptr);
  }
}

TEST_F(CallbackRecord, TheNoQueryFillTakesTheObjectInHandAndItsDestination) {
  spec->fileSpec = fmNewFileSpec("/fs", "/dir", "/*");
  ASSERT_NE(spec->fileSpec, nullptr);
  spec->fileSpec->fsID = 3;
  spec->fileSpec->driveLetter = 'D';
  RestoreData_t rd{};
  snprintf(rd.fsName, sizeof rd.fsName, "%s", "/fs");
  snprintf(rd.hlName, sizeof rd.hlName, "%s", "/dir");
  snprintf(rd.llName, sizeof rd.llName, "%s", "/b");
  for (uint32_t given : {0u, 1u}) {
    SCOPED_TRACE(given);
    fileSpec_t* dest = fmNewFileSpec("/dst", "/dir", "/b");
    ASSERT_NE(dest, nullptr);
    dest->restoreDestFlag = given;
    o->cbData->subfilePiece = 1;
    SetupCallBack(o, spec, &rd, dest);
    const rCallBackData* cb = o->cbData;
    EXPECT_EQ(cb->fsID, 3u);
    EXPECT_STREQ(cb->ll, "/b");
    EXPECT_STREQ(cb->destFsName, "/dst");
    EXPECT_EQ(cb->destSpec, dest);
    EXPECT_EQ(cb->hasDest, static_cast<int32_t>(given));
    EXPECT_EQ(cb->driveLetter, 'D');
    EXPECT_EQ(cb->subfilePiece, 0);

    // Saved and put back around a mount question: the destination half only.
    rCallBackData saved{};
    CopyCallBack(&saved, cb);
    SetupCallBack(o, spec, &rd, nullptr);
    EXPECT_EQ(cb->hasDest, 0);
    CopyCallBack(o->cbData, &saved);
    EXPECT_EQ(cb->hasDest, static_cast<int32_t>(given));
    EXPECT_EQ(cb->destSpec, dest);
    EXPECT_STREQ(cb->destHl, "/dir");
    fmDeleteFileSpec(dest);
  }
}

// ---- The mount question of a no-query restore ------------------------------

Bytes be16(uint16_t v) { return Bytes{static_cast<char>(v >> 8), static_cast<char>(v)}; }

// MediaMount: device class, volume, path and name in the data area.
Bytes mediaMount(const Bytes& devClass, const Bytes& volume) {
  Bytes fixed(36, '\0'), data;
  int at = 4;
  for (const Bytes& s : {devClass, volume, Bytes("/d"), Bytes("/f")}) {
    fixed.replace(at, 2, be16(static_cast<uint16_t>(data.size())));
    fixed.replace(at + 2, 2, be16(static_cast<uint16_t>(s.size())));
    data += s;
    at += 4;
  }
  Bytes v = fixed + data;
  v.replace(0, 2, be16(static_cast<uint16_t>(v.size())));
  v[2] = 0x57;
  v[3] = static_cast<char>(0xA5);
  return v;
}

class MountQuestion : public verb_session_test::VerbSessionCase {
 protected:
  struct Seen {
    int code;
    int32_t noQueryMount;
    std::string device, volume, destFs;
  };
  static int record(int code, rCallBackData* cb, void* user, int, uint64_t, double, int) {
    auto* self = static_cast<MountQuestion*>(user);
    auto str = [](const char* s) { return std::string(s != nullptr ? s : "<null>"); };
    self->seen.push_back({code, cb->noQueryMount, str(cb->mediaName1), str(cb->mediaName2),
                          str(cb->destFsName)});
    return code == 8 ? kRsMountWaitAsk : 140;
  }
  void TearDown() override {
    if (o != nullptr) delete_RestoreObj(o);
    if (spec != nullptr) {
      rmDestroyRestSpec(spec);
      delete_RestoreSpec(spec);
    }
    sess.reset();
    psSetThreadMode(0);
    verb_session_test::VerbSessionCase::TearDown();
  }
  VerbPeer peer;
  verb_session_test::SessionPtr sess;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
  std::vector<Seen> seen;
};

TEST_F(MountQuestion, CarriesTheMountsNamesAndItsMarkThenPutsTheRecordBack) {
  mpPoolInit();
  psSetThreadMode(1);
  restore::rsStopRecording();
  options.tapePrompt = 1;
  sess = connect(peer);
  ASSERT_NE(sess, nullptr);
  o = new_RestoreObj(sess.get(), 0, record, this);
  ASSERT_NE(o, nullptr);
  rmSetRestGlobalData(o, &global);
  o->mountWaitState = kRsMountWaitAsk;
  spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  spec->fileSpec = fmNewFileSpec("/fs", "", "/*");
  ASSERT_NE(spec->fileSpec, nullptr);
  spec->destFileSpec = fmNewFileSpec("/restored", "", "");
  ASSERT_NE(spec->destFileSpec, nullptr);
  o->cbData->destFsName = "/before";
  restore::NqrStream stream;
  stream.tapePrompt = 1;
  restore::NqrStreamScope scope(&stream);

  Bytes end = verb_test::shortVerb(0x55, Bytes(1, '\0'));
  ASSERT_TRUE(peer.sendBytes(mediaMount("DISKCLASS", "VOL007") + end));
  timeval start{};
  gettimeofday(&start, nullptr);
  char restartName[8708] = {};
  ASSERT_EQ(RestoreFiles(o, spec, &start, restartName), 0);
  Bytes answer = peer.readVerb();
  ASSERT_GE(answer.size(), 5u);
  EXPECT_EQ(answer[4], 1) << "wait for the mount";

  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.code);
    EXPECT_EQ(s.noQueryMount, 1);
    EXPECT_EQ(s.device, "DISKCLASS");
    EXPECT_EQ(s.volume, "VOL007");
    EXPECT_NE(s.destFs, "/before") << "the record names the object asked about";
  }
  EXPECT_EQ(seen[0].code, 8);
  EXPECT_EQ(seen[1].code, 15);
  EXPECT_EQ(o->cbData->mediaName1, nullptr) << "the names are the verb's, gone with it";
  EXPECT_EQ(o->cbData->mediaName2, nullptr);
  EXPECT_STREQ(o->cbData->destFsName, "/before");
}

// ---- The writer's marks as the file-error message carries them ------------

// Keeps the two marks of every file-error message that reaches the front end.
class FlagOutput : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    if (auto* e = dynamic_cast<DccTaskletMsgFileError*>(msg)) {
      flags.push_back({e->firstFlag, e->secondFlag});
      e->answer = 144;
    }
    return 140;
  }
  std::vector<std::pair<int32_t, int32_t>> flags;
};

class WriterMarks : public handlers_test::HandlerCase {
 protected:
  cliFuncState_t funcState() const override { return kCliFuncRestore; }
  int call(int code, int value) {
    return DccTaskletStatus::ccRestStatusCallbackInterface(code, &data, tasklet, value, 0, 0.0, 0);
  }
  rCallBackData data{};
  FlagOutput flagOut;
};

TEST_F(WriterMarks, InUseAndRebootReplaceTravelAndNoToAllSkipsUnasked) {
  ts->ccSetOutputObject(&flagOut, 0, 0, 0);
  data.destFsName = "/home";
  data.destHl = "/dir";
  data.destLl = "/obj";
  data.sess = sess.get();
  data.replaceMode = kRcbReplaceAsk;
  struct Row {
    int32_t inUse, rebootReplace;
  } rows[] = {{0, 0}, {1, 0}, {1, 1}};
  for (const Row& r : rows) {
    data.inUse = r.inUse;
    data.rebootReplace = r.rebootReplace;
    EXPECT_EQ(call(7, 106), 144);
  }
  ASSERT_EQ(flagOut.flags.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(flagOut.flags[i].first, rows[i].inUse) << i;
    EXPECT_EQ(flagOut.flags[i].second, rows[i].rebootReplace) << i;
  }

  // After a no-to-all the next access question is not put to the user.
  data.noToAll = 1;
  EXPECT_EQ(call(7, 106), 144);
  EXPECT_EQ(flagOut.flags.size(), 3u);
}

}  // namespace
