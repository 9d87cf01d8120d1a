// The restore handler over a recording restore runner, between a scripted
// GUI and a scripted server (raw verb peers on loopback; the server answers
// the file-space list): what each restore type queues, what is refused and
// how, and what is left behind in the user-data word.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/restore/restore_spec.h"
#include "common/sources/nas_object.h"
#include "common/sources/nas_records.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/restore_handler.h"
#include "programs/vltagent/restore_prepare.h"
#include "standins/server/server_verbs.h"

namespace {

using ic_test::VerbBytes;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

constexpr uint8_t kPing = 0x18, kBeginTxn = 0x12, kFSQry = 0xB3;

struct Queued {
  bool marker = false;
  int func = 0;
  std::string fs, hl, ll, destFs;
  int last = 0;
  int single = 0;
};

// What the handler asked of the runner.
struct Record {
  std::vector<Queued> queued;
  int inits = 0, waits = 0, stops = 0, deleted = 0, inputComplete = 0;
  int initRc = 0, waitRc = 0;
  DccRestoreGlobalData shared;
};
Record* rec = nullptr;

std::string text(const char* s) { return s != nullptr ? s : ""; }

class RecordingRunner : public agent::RestoreRunner {
 public:
  ~RecordingRunner() override { ++rec->deleted; }
  int init(Sess_o*, Sess_o*, Thread_o*, int, std::atomic<int>*, cliFuncState_t, rpType_t,
           corrSTable_t*) override {
    ++rec->inits;
    return rec->initRc;
  }
  void setOutputObject(DccStatusOutput*) override {}
  int addRequest(RestoreSpec_t* spec, int last) override {
    Queued q;
    q.last = last;
    q.marker = spec == nullptr;
    if (spec != nullptr) {
      q.func = spec->func;
      q.single = spec->singleObject;
      if (spec->fileSpec != nullptr) {
        q.fs = text(spec->fileSpec->fs);
        q.hl = text(spec->fileSpec->hl);
        q.ll = text(spec->fileSpec->ll);
      }
      if (spec->destFileSpec != nullptr) q.destFs = text(spec->destFileSpec->fs);
    }
    rec->queued.push_back(q);
    return 0;
  }
  int boolRequest(rCtype_t code) override {
    if (code == kRcSetInputComplete) ++rec->inputComplete;
    return 0;
  }
  int waitTillComplete() override {
    ++rec->waits;
    return rec->waitRc;
  }
  int updateType(uint8_t) override { return 0; }
  int checkDestinationFS(fileSpec_t*, int) override { return 0; }
  DccRestoreGlobalData* getRestGlobalDataObject() override { return &rec->shared; }
  int getRebootMsg() override { return 956; }
  void setVSSessP(Sess_o*) override {}
  void stop() override { ++rec->stops; }
};

agent::RestoreRunner* newRecording() { return new RecordingRunner(); }

struct Fields;
Fields typed(uint8_t type, uint32_t fsID = 5);
struct Fields {
  uint8_t type = 1;
  uint8_t finished = 1;
  uint32_t fsID = 5;
  std::string hl = "/d/", ll = "/a";
  std::string destination;
  uint8_t replace = 1, overwrite = 0;
};

Fields typed(uint8_t type, uint32_t fsID) {
  Fields f;
  f.type = type;
  f.fsID = fsID;
  return f;
}

Bytes restoreVerb(const Fields& f) {
  VerbBytes v(0x11900, 297, 297);
  v.u16(12, 1).ucs(14, "ALPHA").u16(18, 0).ucs(20, "/fs").ucs(24, f.hl).ucs(28, f.ll);
  if (!f.destination.empty()) v.ucs(32, f.destination);
  v.u8(36, f.type).u32(37, 1).u8(41, f.finished).u32(42, f.fsID);
  v.u8(84, f.replace).u8(85, f.overwrite);
  return v.str();
}

class RestoreHandler : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    rec = &record;
    saved = agent::newRestoreRunner;
    agent::newRestoreRunner = newRecording;
    ASSERT_TRUE(slots.start());
    serverSess = connect(serverPeer);
    ASSERT_NE(serverSess, nullptr);
    serverSess->sessSetBool(90, 1);  // identify-only: no policy to load
    serverSess->sessSetString(5, "ALPHA");
    agentSess = agent_test::openGuiSession(guiOptions, guiPeer);
    ASSERT_NE(agentSess, nullptr);
  }
  void TearDown() override {
    diReleaseUserData(&userData);
    agent::newRestoreRunner = saved;
    if (agentSess != nullptr) delete_SessionObject(agentSess);
    serverSess.reset();
    slots.stop();
    rec = nullptr;
    VerbSessionCase::TearDown();
  }

  static Bytes fsAnswer() {
    server::FsQueryAnswer a;
    a.fsName = "/fs";
    a.fsId = 5;
    a.fsType = "EXT4";
    a.dirDelimiter = '/';
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(server::buildFSQryRespEnhanced(buffer.data(), 4096, a), 0);
    return Bytes(reinterpret_cast<char*>(buffer.data()), dicu::verbLengthOf(buffer.data()));
  }

  // Sends the GUI's verbs (the first is received for the handler, the rest
  // wait for the drain), runs diRestore while the test thread answers the
  // file-space list, and reads the GUI's answers until diEndTxn.
  int run(const std::vector<Bytes>& verbs) {
    for (const Bytes& v : verbs) EXPECT_TRUE(guiPeer.sendBytes(v));
    uint8_t* verb = nullptr;
    EXPECT_EQ(agentSess->sessRecvVerb(&verb), 0);
    auto call = std::async(std::launch::async,
                           [&] { return diRestore(serverSess.get(), agentSess, &userData); });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < end) {
      Bytes got = serverPeer.readVerb(100);
      if (got.size() < 4) continue;
      uint8_t code = static_cast<uint8_t>(got[2]);
      if (code == kPing) {
        serverPeer.sendBytes(got);
      } else if (code == kFSQry) {
        serverPeer.sendBytes(fsAnswer());
        serverPeer.sendBytes(hex("00 06 13 A5 01 00"));
      }
    }
    EXPECT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    int rc = call.get();
    endVerb.clear();
    if (rc != agent::kRcMoreToCome) {
      for (Bytes v = guiPeer.readVerb(2000); v.size() >= 12; v = guiPeer.readVerb(500))
        if (dicu::verbTypeOf(reinterpret_cast<const uint8_t*>(v.data()), nullptr) == 0x10C00u) {
          endVerb = v;
          break;
        }
    }
    return rc;
  }
  int vote() const { return endVerb.size() >= 17 ? static_cast<uint8_t>(endVerb[14]) : -1; }
  int reason() const {
    return endVerb.size() >= 17
               ? (static_cast<uint8_t>(endVerb[15]) << 8) | static_cast<uint8_t>(endVerb[16])
               : -1;
  }

  Record record;
  agent::RestoreRunner* (*saved)(void) = nullptr;
  agent_test::ThreadSlots slots;
  clientOptions guiOptions{CLBackup};
  VerbPeer serverPeer, guiPeer;
  SessionPtr serverSess;
  Sess_o* agentSess = nullptr;
  diUserData userData;
  Bytes endVerb;
};

TEST_F(RestoreHandler, ThreeObjectsQueueThenWaitAndCommitWithTheRebootNotice) {
  Fields f;
  f.finished = 0;
  EXPECT_EQ(run({restoreVerb(f)}), agent::kRcMoreToCome);
  EXPECT_EQ(userData.kind, kDiUserDataRestore);
  f.ll = "/b";
  EXPECT_EQ(run({restoreVerb(f)}), agent::kRcMoreToCome);
  f.ll = "/c";
  f.finished = 1;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 1);
  EXPECT_EQ(reason(), 956);
  ASSERT_EQ(record.queued.size(), 4u);
  EXPECT_EQ(record.queued[0].ll, "/a");
  EXPECT_EQ(record.queued[0].fs, "/fs");
  EXPECT_EQ(record.queued[0].last, 0);
  EXPECT_EQ(record.queued[2].ll, "/c");
  EXPECT_TRUE(record.queued[3].marker);
  EXPECT_EQ(record.queued[3].last, 1);
  EXPECT_EQ(record.inputComplete, 1);
  EXPECT_EQ(record.inits, 1);
  EXPECT_EQ(record.waits, 1);
  EXPECT_EQ(record.deleted, 1);
  EXPECT_EQ(userData.kind, kDiUserDataNone);
  // The next transaction builds its own runner.
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(record.inits, 2);
  EXPECT_EQ(record.deleted, 2);
}

TEST_F(RestoreHandler, RefusedRequestsAreDrainedAndAborted) {
  struct Case {
    const char* what;
    Fields f;
    int reason;
  } cases[] = {
      {"type 0", typed(0), 113},     {"type 17", typed(17), 113}, {"type 23", typed(23), 113},
      {"type 25", typed(25), 113},   {"type 29", typed(29), 113}, {"type 39", typed(39), 113},
      {"type 200", typed(200), 113}, {"type 35", typed(35), 906},
      {"file space 0", typed(1, 0), 163},
      {"NAS image without a NAS object", typed(20), agent::kRcNoNasObject},
      {"NAS files without a NAS object", typed(22), agent::kRcNoNasObject},
      {"mail database, not built", typed(26), 1184},
      {"system state, not built", typed(32), 1184},
      {"virtual machine, not built", typed(36), 1184},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.queued.clear();
    Fields first = c.f;
    first.finished = 0;
    Fields tail;
    tail.finished = 0;
    Fields last;
    last.finished = 1;
    // The two verbs behind the refused one are read and dropped.
    EXPECT_EQ(run({restoreVerb(first), restoreVerb(tail), restoreVerb(last)}), 0);
    EXPECT_EQ(vote(), 2);
    EXPECT_EQ(reason(), c.reason);
    EXPECT_TRUE(record.queued.empty());
    EXPECT_EQ(userData.kind, kDiUserDataNone);
    EXPECT_LT(guiPeer.readVerb(200).size(), 4u);
  }
  EXPECT_EQ(record.inits, record.deleted);
}

TEST_F(RestoreHandler, FinishedOutsideZeroAndOneReleasesEverything) {
  Fields f;
  f.finished = 2;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 113);
  EXPECT_EQ(userData.kind, kDiUserDataNone);
  EXPECT_EQ(userData.word, nullptr);
  EXPECT_EQ(record.deleted, 1);
  EXPECT_EQ(record.waits, 0);
}

TEST_F(RestoreHandler, FailingStartDrainsAndAnswers102) {
  record.initRc = 102;
  Fields first;
  first.finished = 0;
  Fields last;
  EXPECT_EQ(run({restoreVerb(first), restoreVerb(last)}), 0);
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 102);
  EXPECT_EQ(record.deleted, 1);
  EXPECT_LT(guiPeer.readVerb(200).size(), 4u);
}

TEST_F(RestoreHandler, DroppedConversationStopsTheRunnerBeforeFreeingIt) {
  Fields f;
  f.finished = 0;
  EXPECT_EQ(run({restoreVerb(f)}), agent::kRcMoreToCome);
  EXPECT_EQ(record.stops, 0);
  // What the conversation's end (a GUI gone in the restore state) does
  // with the word.
  diReleaseUserData(&userData);
  EXPECT_EQ(record.stops, 1);
  EXPECT_EQ(record.deleted, 1);
  EXPECT_EQ(userData.kind, kDiUserDataNone);
}

TEST_F(RestoreHandler, SingleObjectForcesReplaceAllAndOverwrite) {
  Fields f;
  f.type = 8;
  f.replace = 1;
  f.overwrite = 0;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(record.shared.replaceMode.load(), 4);
  EXPECT_EQ(record.shared.replaceAnswer.load(), 2);
  ASSERT_FALSE(record.queued.empty());
  EXPECT_EQ(record.queued[0].func, kFuncSystemObject);
  EXPECT_EQ(vote(), 1);
}

TEST_F(RestoreHandler, ImageQueuesWithTheDoneFlagAndNoMarker) {
  Fields f;
  f.type = 7;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  ASSERT_EQ(record.queued.size(), 1u);
  EXPECT_EQ(record.queued[0].last, 1);
  EXPECT_FALSE(record.queued[0].marker);
  EXPECT_EQ(record.inputComplete, 0);
  EXPECT_EQ(vote(), 1);
}

TEST_F(RestoreHandler, DestinationLinksAreRefused) {
  core_test::TempDir dir;
  std::string target = dir.path() + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  std::string dangling = dir.path() + "/dangling";
  ASSERT_EQ(symlink((dir.path() + "/none").c_str(), dangling.c_str()), 0);
  Fields f;
  f.destination = dangling;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 2);
  EXPECT_EQ(reason(), 3027);
  EXPECT_TRUE(record.queued.empty());
  f.destination = target;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 1);
  ASSERT_FALSE(record.queued.empty());
}

// A zeroed NAS object, as the session would hold one.
struct NasHolder {
  NasHolder() { std::memset(&nas, 0, sizeof nas); }
  nasObject_t nas;
};

TEST(NasPreparation, VolumeImageTakesTheFileSpaceAsDestination) {
  NasHolder h;
  PrivDiRestData_t data;
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  dicu::diRestoreRequest req;
  EXPECT_EQ(PrepareNasOn(&h.nas, 0x100000002ull, "/vol/vol1", "", &data, spec, req, 20), 0);
  ASSERT_NE(spec->fileSpec, nullptr);
  ASSERT_NE(spec->destFileSpec, nullptr);
  EXPECT_STREQ(spec->fileSpec->hl, "/NAS");
  EXPECT_STREQ(spec->fileSpec->ll, "/IMAGE");
  EXPECT_STREQ(spec->destFileSpec->fs, "/vol/vol1");
  EXPECT_STREQ(spec->destFileSpec->hl, "/NAS");
  EXPECT_STREQ(spec->destFileSpec->ll, "/IMAGE");
  EXPECT_STREQ(h.nas.queryResp.hlName, "/NAS");
  EXPECT_EQ(h.nas.queryResp.objIdHi, 1u);
  EXPECT_EQ(h.nas.queryResp.objIdLo, 2u);
  EXPECT_EQ(h.nas.queryResp.objInfoLen, 255);
  fmDeleteFileSpec(spec->fileSpec);
  fmDeleteFileSpec(spec->destFileSpec);
  spec->fileSpec = spec->destFileSpec = nullptr;
  EXPECT_EQ(PrepareNasOn(&h.nas, 1, "", "", &data, spec, req, 20), 163);
  EXPECT_EQ(PrepareNasOn(nullptr, 1, "/vol/vol1", "", &data, spec, req, 20), agent::kRcNoNasObject);
  delete_RestoreSpec(spec);
}

TEST(NasPreparation, FileRequestsChainInArrivalOrder) {
  NasHolder h;
  PrivDiRestData_t data;
  for (const char* name : {"/first", "/second"}) {
    RestoreSpec_t* spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    dicu::diRestoreRequest req;
    req.hl = "/dir";
    req.ll = name;
    req.vltObjectType = 2;
    req.tocSetToken = 9;
    EXPECT_EQ(PrepareNasOn(&h.nas, 7, "/vol/vol1", "/elsewhere", &data, spec, req, 22), 0);
    EXPECT_STREQ(spec->destFileSpec->fs, "/elsewhere");
    fmDeleteFileSpec(spec->fileSpec);
    fmDeleteFileSpec(spec->destFileSpec);
    spec->fileSpec = spec->destFileSpec = nullptr;
    delete_RestoreSpec(spec);
  }
  auto* first = static_cast<piNasRestoreEntry_t*>(h.nas.restoreChain);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->llName, "/first");
  EXPECT_EQ(first->objType, 2);
  EXPECT_EQ(first->tocSetToken, 9u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->next->llName, "/second");
  EXPECT_EQ(first->next->next, nullptr);
  FreeNasRestoreChain(data.nasChain);
}

}  // namespace

namespace {

// The real controller's threads end with the conversation data: none is
// left once diCleanUpRestObjects returns.
class RealController : public verb_session_test::VerbSessionCase {};

TEST_F(RealController, CleanUpJoinsTheThreads) {
  agent_test::ThreadSlots slots;
  ASSERT_TRUE(slots.start());
  VerbPeer serverPeer, guiPeer;
  SessionPtr serverSess = connect(serverPeer);
  ASSERT_NE(serverSess, nullptr);
  serverSess->sessSetBool(90, 1);
  clientOptions guiOptions{CLBackup};
  Sess_o* agentSess = agent_test::openGuiSession(guiOptions, guiPeer);
  ASSERT_NE(agentSess, nullptr);
  auto threadsNow = [] {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  };
  int before = threadsNow();
  auto call = std::async(std::launch::async, [&] {
    PrivDiRestData_t* data = nullptr;
    if (Initialize(serverSess.get(), agentSess, &data) == nullptr) return -1;
    int running = threadsNow();
    diCleanUpRestObjects(data);
    return running;
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end) {
    Bytes got = serverPeer.readVerb(100);
    if (got.size() >= 4 && static_cast<uint8_t>(got[2]) == kPing) serverPeer.sendBytes(got);
  }
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GT(call.get(), before);  // the controller's threads ran
  EXPECT_EQ(threadsNow(), before);
  delete_SessionObject(agentSess);
  serverSess.reset();
  slots.stop();
}

}  // namespace
