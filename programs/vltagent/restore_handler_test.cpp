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
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "common/comm/inter_client_test_support.h"
#include "common/comm/session.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/client_corr_table.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/files/file_spec.h"
#include "common/restore/image_nas_restores.h"
#include "common/sources/mail_front.h"
#include "common/restore/restore_spec.h"
#include "common/sources/nas_object.h"
#include "common/sources/nas_records.h"
#include "common/sources/staging_directory.h"
#include "common/verbs/verb_session_test_support.h"
#include "programs/vltagent/agent_constants.h"
#include "programs/vltagent/agent_state.h"
#include "programs/vltagent/agent_test_support.h"
#include "programs/vltagent/dicu/agent_verb.h"
#include "programs/vltagent/restore_handler.h"
#include "programs/vltagent/restore_prepare.h"
#include "programs/vltagent/scripted_session_test_support.h"
#include "standins/server/server_verbs.h"

namespace {

using ic_test::VerbBytes;
using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::hex;
using verb_test::VerbPeer;

// Type bytes as they stand at offset 2 of a server verb, which is where the scripted peers compare
// them.
constexpr uint8_t kPing = 0x18, kBeginTxn = 0x12, kFSQry = 0xB3;

// A copy of what one addRequest call carried. The strings are taken by value because the tests
// read them after the transaction has released its data and pool. marker is true for the null
// request that ends the input.
struct Queued {
  bool marker = false;
  int func = 0;
  std::string fs, hl, ll, destFs, destHl, destLl, volume, description;
  int last = 0;
  int single = 0;
  int fileCopy = 0, snapshot = 0, group = 0;
  uint32_t shape = 0;
  bool image = false;
};

// What the handler asked of the runner.
struct Record {
  // The counters and the queue are written by the runner and read by the tests. initRc, waitRc,
  // provider and localKnown work the other way: a test sets them to steer the handler. The record
  // lasts for a whole test, so counts add up over several transactions.
  std::vector<Queued> queued;
  int inits = 0, waits = 0, stops = 0, deleted = 0, inputComplete = 0;
  int initRc = 0, waitRc = 0;
  uint32_t provider = 0;
  bool localKnown = true;  // the local table knows "/fs"
  DccRestoreGlobalData shared;
};
// The factory takes no arguments, so the runners reach the current test's record through this
// pointer. It must be set for as long as a runner exists, since even the destructor writes to it.
Record* rec = nullptr;

std::string text(const char* s) { return s != nullptr ? s : ""; }

// Stands in for the controller without threads or a restore. It notes each call of interest in rec
// and answers with what the test has chosen there.
class RecordingRunner : public agent::RestoreRunner {
 public:
  // Compared with inits, this shows whether every runner that was started has also been deleted.
  ~RecordingRunner() override { ++rec->deleted; }
  int init(Sess_o*, Sess_o*, Thread_o*, int, std::atomic<int>*, cliFuncState_t, rpType_t,
           corrSTable_t*) override {
    ++rec->inits;
    return rec->initRc;
  }
  void setOutputObject(DccStatusOutput*) override {}
  // Always accepts, so the handler gives up ownership and clears data->current. The fields are
  // copied at once because the request must not be relied on after the call.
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
      if (spec->fileSpec != nullptr) q.volume = text(spec->fileSpec->volume);
      if (spec->destFileSpec != nullptr) {
        q.destFs = text(spec->destFileSpec->fs);
        q.destHl = text(spec->destFileSpec->hl);
        q.destLl = text(spec->destFileSpec->ll);
      }
      q.description = text(spec->description);
      q.fileCopy = spec->fileCopyRequest;
      q.snapshot = spec->localCopyKind;
      q.group = spec->groupRestore;
      q.shape = spec->specType;
      q.image = spec->imgInfo != nullptr;
    }
    rec->queued.push_back(q);
    return 0;
  }
  // Only the end-of-input call is counted. Other codes just get 0, which for kRcGetDone means that
  // the restore has not ended.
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
  // An arbitrary notice number that the tests expect to find again as the reason of a committed
  // transaction.
  int getRebootMsg() override { return 956; }
  void setVSSessP(Sess_o*) override {}
  void stop() override { ++rec->stops; }
  corrCTable_t* clientCorrTable() override;
  uint32_t snapshotProvider() override { return rec->provider; }
};

// A local file-system table that knows "/fs" only.
_CorrCInfo fsEntry{};
// Returns the same static entry for "/fs" and null for any other name. Clearing localKnown makes
// "/fs" unknown too, which the refused snapshot case needs.
ctEntry_p findFs(corrCTable_t*, void*, const char* fsName, const char*) {
  return rec->localKnown && fsName != nullptr && std::string(fsName) == "/fs" ? &fsEntry : nullptr;
}
char* noText(corrCTable_t*, ctEntry_p) { return nullptr; }
// The table is zeroed first and then given just the four functions needed, so any other function
// pointer in it is null. A handler change that calls another one needs it added here.
corrCTable_t localTable = [] {
  corrCTable_t t{};
  t.ctFindItem = findFs;
  t.ctGetRemoteServer = noText;
  t.ctGetRemoteVolume = noText;
  t.ctGetRemoteExportPath = noText;
  return t;
}();
// Defined outside the class because localTable is declared only after it.
corrCTable_t* RecordingRunner::clientCorrTable() { return &localTable; }

agent::RestoreRunner* newRecording() { return new RecordingRunner(); }

struct Fields;
// The default file-space number stands on this declaration, so the definition below must not
// repeat it. Declaring the function early also needs the forward declaration of Fields.
Fields typed(uint8_t type, uint32_t fsID = 5);
// The defaults describe a complete transaction of one verb: type 1, finished, file space 5. That
// number matches the one in fsAnswer, so a request passes the file-space check unless a test
// changes it.
struct Fields {
  uint8_t type = 1;
  uint8_t finished = 1;
  uint32_t fsID = 5;
  std::string hl = "/d/", ll = "/a";
  std::string destination;
  uint8_t replace = 1, overwrite = 0;
  uint64_t versId = 0;
  uint8_t instant = 0;
};

Fields typed(uint8_t type, uint32_t fsID) {
  Fields f;
  f.type = type;
  f.fsID = fsID;
  return f;
}

// Lays the fields out at their fixed offsets in the verb. The destination and the version number
// are written only when given. The version goes out as two halves, so 0x100000009 puts 1 at offset
// 46 and 9 at offset 50.
Bytes restoreVerb(const Fields& f) {
  VerbBytes v(0x11900, 297, 297);
  v.u16(12, 1).ucs(14, "ALPHA").u16(18, 0).ucs(20, "/fs").ucs(24, f.hl).ucs(28, f.ll);
  if (!f.destination.empty()) v.ucs(32, f.destination);
  v.u8(36, f.type).u32(37, 1).u8(41, f.finished).u32(42, f.fsID);
  v.u8(84, f.replace).u8(85, f.overwrite);
  if (f.versId != 0) v.u32(46, static_cast<uint32_t>(f.versId >> 32)).u32(50, static_cast<uint32_t>(f.versId));
  v.u8(280, f.instant);
  return v.str();
}

// Connects one scripted GUI and one scripted server to the handler and swaps the runner factory
// for the length of a test. userData stays in the fixture, so several run() calls can form one
// transaction.
class RestoreHandler : public agent_test::ScriptedSessionCase {
 protected:
  void SetUp() override {
    VerbSessionCase::SetUp();
    // A fatal assertion in a called function only leaves that function, so SetUp has to look for
    // it and stop by itself.
    if (HasFatalFailure()) return;
    rec = &record;
    saved = agent::newRestoreRunner;
    agent::newRestoreRunner = newRecording;
    openSessions();
    if (HasFatalFailure()) return;
    serverSess->sessSetBool(90, 1);  // identify-only: no policy to load
    serverSess->sessSetString(5, "ALPHA");
  }
  void TearDown() override {
    // The release comes first: it may still delete a runner, which writes to rec and may use the
    // sessions. Only then may the sessions close and rec become null.
    diReleaseUserData(&userData);
    agent::newRestoreRunner = saved;
    closeSessions();
    rec = nullptr;
    VerbSessionCase::TearDown();
  }

  // The server's single file space, "/fs" with number 5. The buffer is larger than the verb, so
  // only the length stated in the verb itself is returned.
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
    // All verbs are sent before the handler starts, so a drain finds the later ones already
    // waiting and need not be fed while it runs.
    for (const Bytes& v : verbs) EXPECT_TRUE(guiPeer.sendBytes(v));
    // diRestore reads its request from the session buffer and does not receive it, so the first
    // verb must be received here.
    uint8_t* verb = nullptr;
    EXPECT_EQ(agentSess->sessRecvVerb(&verb), 0);
    // The NAS object is the connection thread's own.
    int rc = agent_test::playServer(
        serverPeer,
        [&] {
          // Set inside the callback because the mark must be made on the thread that runs
          // diRestore.
          agent::connectionMarks().nas = heldNas;
          int result = diRestore(serverSess.get(), agentSess, &userData);
          agent::connectionMarks().nas = nullptr;
          return result;
        },
        [&](const Bytes& got) {
          if (static_cast<uint8_t>(got[2]) != kFSQry) return;
          serverPeer.sendBytes(fsAnswer());
          serverPeer.sendBytes(hex("00 06 13 A5 01 00"));
        });
    // Clears the answer of an earlier run, so that vote() and reason() give -1 instead of an old
    // result.
    endVerb.clear();
    if (rc != agent::kRcMoreToCome) {
      // An open transaction sends no answer, so reading is skipped for it. Otherwise verbs before
      // diEndTxn are passed over, and a read that times out returns fewer than 12 bytes and ends
      // the loop.
      for (Bytes v = guiPeer.readVerb(2000); v.size() >= 12; v = guiPeer.readVerb(500))
        if (dicu::verbTypeOf(reinterpret_cast<const uint8_t*>(v.data()), nullptr) == 0x10C00u) {
          endVerb = v;
          break;
        }
    }
    return rc;
  }
  // -1 for either without a diEndTxn.
  int vote() const { return endVerb.size() >= 17 ? static_cast<uint8_t>(endVerb[14]) : -1; }
  // The reason is two bytes with the high one first: 956 arrives as 0x03 0xBC, and 3 * 256 + 188
  // gives it back. The casts to uint8_t keep a byte such as 0xBC from turning negative where char
  // is signed.
  int reason() const {
    return endVerb.size() >= 17
               ? (static_cast<uint8_t>(endVerb[15]) << 8) | static_cast<uint8_t>(endVerb[16])
               : -1;
  }

  Record record;
  agent::RestoreRunner* (*saved)(void) = nullptr;
  diUserData userData;
  nasObject_t* heldNas = nullptr;  // the session's NAS object, if any
};

// Three verbs share one runner and one wait, so inits and waits stay at 1 while the queue grows to
// four: three objects and the end marker. The final vote releases the data, and a further verb
// therefore starts a second runner.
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

// Each refusal must read the verbs behind it, send a single abort and leave no data in userData.
// Reason 113 answers unknown types, 906 a known but unsupported one, and 163 a file-space
// mismatch. 0xFFFF is what a code of -1 looks like after the cut to 16 bits.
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
      // No mail-database plug-in is installed here.
      {"mail database without its plug-in", typed(26), 4004},
      {"mail recovery without its plug-in", typed(27), 4004},
      {"snapshot of a file system that is not local", typed(33), 0xFFFF},
  };
  // Makes the local table deny "/fs", so the snapshot case has no local file system to restore to.
  record.localKnown = false;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.queued.clear();
    Fields first = c.f;
    // The refused verb must not be finished, or there would be nothing to drain. A verb left
    // unread here would be taken for the first one of the next case.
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
    // No second answer may follow: a read that returns fewer than 4 bytes means that the GUI's
    // line is quiet.
    EXPECT_LT(guiPeer.readVerb(200).size(), 4u);
  }
  // Holds over all cases together: whichever step refused the request, its runner was deleted.
  EXPECT_EQ(record.inits, record.deleted);
}

// The request itself is fine and gets queued; only the flag value 2 is wrong. The handler must
// neither wait for the restore nor try to drain, and with just one verb sent a drain would have
// nothing to receive.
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

// The runner refuses to start. Both verbs are still consumed, and diCleanUpRestObjects deletes the
// runner from the half-built data. The handler sends its fixed start-up code here and does not
// pass on the runner's value.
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

// The transaction stays open after its first verb, so the runner is still in use when the word is
// released. stops must go from 0 to 1 before the delete, as real threads would still be using the
// data.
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

// The verb asks for replace 1 and overwrite 0, yet the shared settings end as 4 and 2, because
// type 8 maps to kFuncSystemObject and takes the single-object branch.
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

// The image carries the last flag itself, so the queue holds one entry instead of the usual two,
// and the end-of-input call is not made.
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

// A link to a missing target is refused before anything is queued, while a real directory beside
// it is accepted. The record keeps its queue between runs, and the first run must have left it
// empty.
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

// The same valid link is tried under both settings. With followSymbolic 0 it passes, because its
// target exists; with 2 it is refused although the target is there.
TEST_F(RestoreHandler, LinkedDestinationIsRefusedWhenLinksAreNotFollowed) {
  core_test::TempDir dir;
  std::string target = dir.path() + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Fields f;
  f.destination = link;
  // The queue is cleared on each round, since an entry from the accepted run would hide that the
  // refused one queued nothing.
  for (int follow : {0, 2}) {
    SCOPED_TRACE(follow);
    record.queued.clear();
    options.followSymbolic = follow;
    EXPECT_EQ(run({restoreVerb(f)}), 0);
    EXPECT_EQ(vote(), follow == 2 ? 2 : 1);
    if (follow == 2) {
      EXPECT_EQ(reason(), 3027);
    }
    EXPECT_EQ(record.queued.empty(), follow == 2);
  }
}

// Covers the two ways of holding requests back. System-state requests are kept one by one and all
// queued on the last verb, while NAS files collect in a chain and a single request stands for
// them.
TEST_F(RestoreHandler, RequestsHeldForTheLastVerb) {
  // System state: held in arrival order, queued with the marker at the end.
  Fields f = typed(32);
  f.finished = 0;
  f.ll = "/a";
  EXPECT_EQ(run({restoreVerb(f)}), agent::kRcMoreToCome);
  f.ll = "/b";
  EXPECT_EQ(run({restoreVerb(f)}), agent::kRcMoreToCome);
  EXPECT_TRUE(record.queued.empty());
  f.ll = "/c";
  f.finished = 1;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 1);
  ASSERT_EQ(record.queued.size(), 4u);
  EXPECT_EQ(record.queued[0].ll, "/a");
  EXPECT_EQ(record.queued[1].ll, "/b");
  EXPECT_EQ(record.queued[2].ll, "/c");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(record.queued[i].last, 0);
  EXPECT_TRUE(record.queued[3].marker);
  EXPECT_EQ(record.inputComplete, 1);

  // NAS files: one request with the done flag on the last verb, carrying
  // both entries; the chain leaves the NAS object with the transaction.
  record.queued.clear();
  // A zeroed object is enough here: the handler only needs a place to hang the chain. The same
  // object must serve both verbs, because the second entry joins the chain of the first.
  nasObject_t nas;
  std::memset(&nas, 0, sizeof nas);
  heldNas = &nas;
  f = typed(22);
  f.finished = 0;
  EXPECT_EQ(run({restoreVerb(f)}), agent::kRcMoreToCome);
  EXPECT_TRUE(record.queued.empty());
  f.finished = 1;
  f.ll = "/second";
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 1);
  ASSERT_EQ(record.queued.size(), 1u);
  EXPECT_EQ(record.queued[0].last, 1);
  // The queued request has the names of the last verb. "/first-verb" names such as "/a" are found
  // in the chain only, as the request made for them was already deleted.
  EXPECT_EQ(record.queued[0].ll, "/second");
  EXPECT_EQ(record.inputComplete, 1);  // the system-state transaction's only
  // Cleanup must take the chain off the object before freeing it, as the object outlives the
  // transaction.
  EXPECT_EQ(nas.restoreChain, nullptr);
  // nas is a local of this test, while the fixture lives until TearDown, so the pointer must not
  // stay behind.
  heldNas = nullptr;
}

// Type 36 keeps the ordinary restore kind but gets its names from PrepareVmRestore: the high-level
// name of the verb, "/d/", is replaced by the fixed path of the full image. The version number is
// chosen so that both of its halves are in use.
TEST_F(RestoreHandler, VirtualMachineComesFromItsFullImage) {
  core_test::TempDir dir;
  Fields f = typed(36);
  f.ll = "/vm1";
  f.destination = dir.path();
  f.versId = 0x100000009ull;
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 1) << reason();
  ASSERT_EQ(record.queued.size(), 2u);
  const Queued& q = record.queued[0];
  EXPECT_EQ(q.func, kFuncRestore);
  EXPECT_EQ(q.fs, "/fs");
  EXPECT_EQ(q.hl, "\\KVD\\VMFULL\\");
  EXPECT_EQ(q.ll, "/vm1");
  EXPECT_EQ(q.volume, "/fs");
  EXPECT_EQ(q.group, 1);
  // Below the destination: the machine's directory of this restore.
  std::string into = (q.destFs == "/" ? "" : q.destFs) + q.destHl;
  // The directory name ends in a part that changes with each restore, so only the beginning is
  // compared; rfind with position 0 tests for a prefix. A root file space adds nothing to the
  // path, which avoids a double slash at the start.
  EXPECT_EQ(into.rfind(dir.path() + "/fullvm/vm1/RESTORE_DATE_", 0), 0u) << into;
  EXPECT_EQ(q.destLl, "");
  EXPECT_TRUE(record.queued[1].marker);
}

TEST_F(RestoreHandler, SnapshotRestoreMarksAndDescribesTheRequest) {
  struct Case {
    const char* what;
    std::string hl, ll;
    uint8_t instant;
    uint32_t provider;
    int fileCopy;
    std::string description;
  } cases[] = {
      {"instant restore of the whole volume", "", "/*", 1, 0, 0, "/fs/*"},
      {"whole volume, not instant", "", "/*", 0, 0, 1, "/fs/*"},
      {"instant restore of one file", "/d/", "/a", 1, 0, 1, "/fs/d/a"},
      {"a named provider", "", "/*", 1, 2, 0, "/fs/* using LVM Snapshot Provider"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record.queued.clear();
    record.provider = c.provider;
    Fields f = typed(33);
    f.hl = c.hl;
    f.ll = c.ll;
    f.instant = c.instant;
    EXPECT_EQ(run({restoreVerb(f)}), 0);
    EXPECT_EQ(vote(), 1) << reason();
    ASSERT_EQ(record.queued.size(), 2u);
    EXPECT_EQ(record.queued[0].snapshot, 1);
    EXPECT_EQ(record.queued[0].fileCopy, c.fileCopy);
    EXPECT_EQ(record.queued[0].description, c.description);
  }
}

// The destination path must have moved into the file-space name, leaving the high-level name
// empty. The image flag shows that the request also carries its rebuilt image block.
TEST_F(RestoreHandler, ImageGoesToTheVolumeItsDestinationNames) {
  Fields f = typed(7);
  f.destination = "/restvol";
  EXPECT_EQ(run({restoreVerb(f)}), 0);
  EXPECT_EQ(vote(), 1) << reason();
  ASSERT_EQ(record.queued.size(), 1u);
  EXPECT_TRUE(record.queued[0].image);
  EXPECT_EQ(record.queued[0].func, kFuncImageRestore);
  EXPECT_FALSE(record.queued[0].destFs.empty());
  EXPECT_EQ(record.queued[0].destHl, "");
}

// Runs the database restore twice against a staging root inside a temporary directory. The first
// call queues the file and fails in the wait; the second finds the file in place and must succeed
// without starting a runner.
TEST_F(RestoreHandler, DirectoryDatabaseRestoresIntoItsStagingDirectory) {
  core_test::TempDir root;
  ASSERT_EQ(chmod(root.path().c_str(), 0700), 0);
  std::string stagingRoot = root.path() + "/";
  sources::StagingCalls calls{};
  calls.defaultRoot = stagingRoot.c_str();
  sources::stagingSetCalls(&calls);
  fileSpec_t* source = fmNewFileSpec("/fs", "/ntds", "/ntds.dit");
  ASSERT_NE(source, nullptr);
  char result[1280] = {};
  nfDate pit{};
  std::string into;
  // The call runs beside a scripted server, because the session talks to it while the test waits
  // for the result. Both calls use the same arguments, so they lead to the same staging path.
  auto call = [&] {
    return agent_test::playServer(serverPeer, [&] {
      return diRestoreNTDSDatabase(serverSess.get(), agentSess, source, nullptr, 0, 0, 0, pit, 0,
                                   result);
    });
  };
  // The restore stopped with reason 23: 14.
  record.waitRc = 23;
  EXPECT_EQ(call(), 14);
  ASSERT_EQ(record.queued.size(), 2u);
  EXPECT_EQ(record.queued[0].func, 17);
  EXPECT_EQ(record.queued[0].shape, 0x400000u);
  EXPECT_EQ(record.queued[0].ll, "/ntds.dit");
  EXPECT_EQ(record.queued[0].group, 1);
  EXPECT_TRUE(record.queued[1].marker);
  EXPECT_EQ(record.shared.replaceMode.load(), 4);
  EXPECT_EQ(record.shared.replaceAnswer.load(), 2);
  std::string file = result;
  ASSERT_NE(file.find("/NTDS/agent/ntds.dit"), std::string::npos) << file;
  EXPECT_EQ(file.rfind(stagingRoot, 0), 0u) << file;
  // Cuts the eight characters of "ntds.dit" off the returned path, leaving the directory with its
  // trailing slash to compare with the queued destination.
  into = file.substr(0, file.size() - std::string("ntds.dit").size());
  const Queued& q = record.queued[0];
  EXPECT_EQ((q.destFs == "/" ? "" : q.destFs) + q.destHl + "/", into);
  EXPECT_EQ(record.deleted, 1);
  // A database file already there is not restored again.
  record.queued.clear();
  record.waitRc = 0;
  // The temporary stream is closed at the end of the statement, so the file exists, with its
  // content, before the second call looks for it.
  std::ofstream(file) << "db";
  EXPECT_EQ(call(), 0);
  EXPECT_TRUE(record.queued.empty());
  // Still 1 from the first call: no second runner was made.
  EXPECT_EQ(record.inits, 1);
  EXPECT_STREQ(result, file.c_str());
  fmDeleteFileSpec(source);
  // The calls structure and its root string are locals of this test, so they must be taken out
  // again before it ends.
  sources::stagingSetCalls(nullptr);
}

// Without data the call returns null and makes no runner. With data it returns the same pointer,
// so callers that hold it need not be told about the exchange.
TEST_F(RestoreHandler, ReInitializeReplacesTheRunnerOfExistingDataOnly) {
  PrivDiRestData_t* data = nullptr;
  EXPECT_EQ(ReInitialize(serverSess.get(), agentSess, &data), nullptr);
  EXPECT_EQ(record.inits, 0);
  auto withServer = [&](auto body) { return agent_test::playServer(serverPeer, body); };
  PrivDiRestData_t* made =
      withServer([&] { return Initialize(serverSess.get(), agentSess, &data); });
  ASSERT_NE(made, nullptr);
  PrivDiRestData_t* again =
      withServer([&] { return ReInitialize(serverSess.get(), agentSess, &data); });
  EXPECT_EQ(again, made);
  EXPECT_EQ(record.inits, 2);
  // The old runner was stopped before it went; the data keeps its table.
  EXPECT_EQ(record.stops, 1);
  EXPECT_EQ(record.deleted, 1);
  EXPECT_NE(data->controller, nullptr);
  EXPECT_NE(data->statusOutput, nullptr);
  // This data was never put into userData, so TearDown would not free it.
  diCleanUpRestObjects(data);
  EXPECT_EQ(record.deleted, 2);
}

// A zeroed NAS object, as the session would hold one.
struct NasHolder {
  NasHolder() { std::memset(&nas, 0, sizeof nas); }
  nasObject_t nas;
};

// PrepareNasOn takes the NAS object directly, so the test needs no session. An empty destination
// falls back to the file space "/vol/vol1", and version 0x100000002 splits into 1 and 2.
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
  // The names do not belong to the request, so they are freed by hand and the pointers cleared
  // before delete_RestoreSpec runs. The handler does the same for requests it drops.
  fmDeleteFileSpec(spec->fileSpec);
  fmDeleteFileSpec(spec->destFileSpec);
  spec->fileSpec = spec->destFileSpec = nullptr;
  // An empty file space and a missing NAS object are told apart by their codes. The same request
  // can be used again because its names were cleared above.
  EXPECT_EQ(PrepareNasOn(&h.nas, 1, "", "", &data, spec, req, 20), 163);
  EXPECT_EQ(PrepareNasOn(nullptr, 1, "/vol/vol1", "", &data, spec, req, 20), agent::kRcNoNasObject);
  delete_RestoreSpec(spec);
}

// The front counts as open (it is only handed on here): each request adds
// its database to the one list, and actions 7 and 10 mark the destination.
TEST(MailPreparation, DatabasesListInOrderAndMarkTheirDestinations) {
  // Only its address matters: the test checks that the same front is handed on to each request.
  vdmObject_t front;
  std::memset(&front, 0, sizeof front);
  PrivDiRestData_t data;
  data.memPool = vltpCreate(4, __FILE__, __LINE__);
  ASSERT_NE(data.memPool, -1);
  // With the front already set the preparation has no need to open one, which also lets the test
  // run without a session.
  data.vdm = &front;
  // The name is group and database joined by a slash, or the database alone when the group is
  // empty. preservePath adds its count of equals signs to the destination, so 2 turns "/to" into
  // "/to/==" and 1 into "/to/=". Type 27 gives action 1 even though the request says 7, and
  // without a destination newName stays null.
  struct Case {
    uint8_t type;
    uint32_t action;
    uint8_t preservePath;
    std::string hl, ll, destination;
    int wantAction;
    std::string wantName, wantDestination;
  } cases[] = {
      {26, 7, 2, "grp", "db1", "/to", 7, "grp/db1", "/to/=="},
      {26, 10, 1, "", "db2", "/to", 10, "db2", "/to/="},
      {27, 7, 2, "grp", "db3", "", 1, "grp/db3", ""},  // recovery is action 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantName);
    RestoreSpec_t* spec = new_RestoreSpec(data.memPool);
    ASSERT_NE(spec, nullptr);
    dicu::diRestoreRequest req;
    req.actionType = c.action;
    req.preservePath = c.preservePath;
    req.hl = c.hl;
    req.ll = c.ll;
    req.destination = c.destination;
    EXPECT_EQ(PrepareMailRestore(nullptr, &data, spec, req, c.type, 3), 0);
    EXPECT_EQ(spec->frontObj, &front);
    EXPECT_EQ(spec->vdmParm1, c.wantAction);
    EXPECT_EQ(spec->vdmParm4, 0);  // the replace flag is 3
    EXPECT_EQ(spec->vdmParm5, data.vdmList);
    EXPECT_EQ(req.destination, c.wantDestination);
    ASSERT_NE(spec->fileSpec, nullptr);
    fmDeleteFileSpec(spec->fileSpec);
    if (spec->destFileSpec != nullptr) fmDeleteFileSpec(spec->destFileSpec);
    spec->fileSpec = spec->destFileSpec = nullptr;
    delete_RestoreSpec(spec);
  }
  ASSERT_NE(data.vdmList, nullptr);
  ASSERT_EQ(data.vdmList->GetNumItems(data.vdmList), 3u);
  // The requests are gone by now, so the entries must hold their own copies of the strings in the
  // pool.
  for (uint32_t i = 0; i < 3; ++i) {
    auto* db = static_cast<vdmRestoreDb_t*>(
        data.vdmList->GetData(data.vdmList, data.vdmList->GetItemAt(data.vdmList, i)));
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(db->dbName, cases[i].wantName.c_str());
    EXPECT_EQ(db->restoreType, cases[i].wantAction);
    if (cases[i].wantDestination.empty()) {
      EXPECT_EQ(db->newName, nullptr);
    } else {
      EXPECT_STREQ(db->newName, cases[i].wantDestination.c_str());
    }
  }
  // The list goes before the pool that holds its entries. data has no destructor that frees
  // anything, so the test does it, and front is a local that must not be closed.
  delete_LinkedList(data.vdmList);
  data.vdmList = nullptr;
  data.vdm = nullptr;
  vltpDestroy(data.memPool, __FILE__, __LINE__);
}

// Two requests prepared on the same data build one chain, with the later entry at the end. Each
// request is deleted at once, which shows that the entries do not depend on it.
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
  // Freed once, through the data: the NAS object points to the same entries but does not own them.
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
  // Counts the entries of /proc/self/task, which on Linux has one directory per thread of the
  // process. Names that begin with a dot are the directory's own entries and are left out.
  auto threadsNow = [] {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
      while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
      closedir(d);
    }
    return n;
  };
  int before = threadsNow();
  // Initialize runs on another thread because its session checks wait for a server, and this
  // thread has to play that server.
  auto call = std::async(std::launch::async, [&] {
    PrivDiRestData_t* data = nullptr;
    if (Initialize(serverSess.get(), agentSess, &data) == nullptr) return -1;
    int running = threadsNow();
    diCleanUpRestObjects(data);
    return running;
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Serves the connection until the call is done, for at most 30 seconds, so a hanging start or
  // join fails the test instead of blocking it.
  while (call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end) {
    Bytes got = serverPeer.readVerb(100);
    // The ping is answered by sending the same bytes back; other verbs are read and dropped.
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
