// The point-in-time reconcile against a scripted server on loopback: the
// test thread plays the server and answers each reconcile query (by its
// object type and action) with responses built from the PITReconQryResp
// table, the reconcile runs on a thread of its own, and the restore list it
// builds is read where rpDoIt would work it. Names the reconcile's record
// cannot hold fail their object alone; a name holding a NUL byte ends the
// reconcile with a protocol error before anything is deleted by a cut name.
#include "common/restore/restore_pit_recon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "common/core/memory_pool.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/operations/restore_controller.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list.h"
#include "common/restore/restore_list_test_support.h"
#include "common/restore/restore_media_order.h"
#include "common/restore/restore_object.h"
#include "common/verbs/verb_log_test_support.h"

namespace {

using verb_test::Bytes;
using verb_test::VerbPeer;

constexpr uint8_t kVerbPing = 0x18;
constexpr uint8_t kVerbPitReconQry = 0x4A;
constexpr uint8_t kActionGone = 1, kActionChanged = 2;
constexpr uint8_t kTypeFile = 1;

// A PITReconQryResp (75, fixed 61): 4 action, 5 hl, 9 ll, 13 objIdHi,
// 17 objIdLo, 21..37 restoreOrder1-5, 41 objInfo; references 2 bytes of
// offset into the data area and 2 of length, big-endian.
Bytes pitAnswer(uint8_t action, const Bytes& hl, const Bytes& ll, uint32_t id,
                const Bytes& objInfo) {
  Bytes fixed(61, '\0');
  Bytes data;
  auto ref = [&](size_t at, const Bytes& field) {
    fixed[at] = static_cast<char>(data.size() >> 8);
    fixed[at + 1] = static_cast<char>(data.size());
    fixed[at + 2] = static_cast<char>(field.size() >> 8);
    fixed[at + 3] = static_cast<char>(field.size());
    data += field;
  };
  fixed[2] = 0x4B;
  fixed[3] = static_cast<char>(0xA5);
  fixed[4] = static_cast<char>(action);
  ref(5, hl);
  ref(9, ll);
  for (int i = 0; i < 4; ++i) fixed[17 + i] = static_cast<char>(id >> (24 - 8 * i));
  fixed[40] = static_cast<char>(id);  // restore order, last word
  ref(41, objInfo);
  Bytes verb = fixed + data;
  verb[0] = static_cast<char>(verb.size() >> 8);
  verb[1] = static_cast<char>(verb.size());
  return verb;
}

Bytes endTxn(int vote, int reason) {
  return Bytes{0, 6, 0x13, static_cast<char>(0xA5), static_cast<char>(vote),
               static_cast<char>(reason)};
}
const Bytes kNothingFound = endTxn(2, 2);
const Bytes kCommit = endTxn(1, 0);

// The server's path of a local path: the delimiter it moves to the name.
Bytes serverPath(const std::string& path) { return path + "/"; }

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

int answerGoOn(int, rCallBackData*, void*, int, uint64_t, double, int) { return 140; }

class PitReconNames : public verb_log_test::LoggedVerbCase {
 protected:
  void SetUp() override {
    LoggedVerbCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    root = tree.path() + "/dst";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/keep").c_str(), 0755), 0);
    o = new_RestoreObj(sess.get(), 0, answerGoOn, nullptr);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
    global.replaceMode = 1;
    // The list the reconcile hands to rpDoIt is read and released there.
    restore::rsReset();
    restore::rsSetHook([this](const restore::rsCall& call, int scripted) {
      if (call.name != "rpDoIt") return scripted;
      auto* ro = static_cast<RestorePrivObject_t*>(call.restObj);
      for (uint32_t i = 0; i < ro->listSize; ++i)
        listed.insert(std::string(ro->restList[i]->hl) + ro->restList[i]->ll);
      rpAbort(ro, call.spec);
      return 0;
    });
  }
  void TearDown() override {
    restore::rsStopRecording();
    if (o != nullptr) delete_RestoreObj(o);
    LoggedVerbCase::TearDown();
  }

  // Runs the reconcile (deleting, from one date to a later one) on a thread
  // while this thread answers its session check and each of its queries
  // with the responses scripted for the query's object type and action (an
  // unscripted query finds nothing). The reconcile's code, or -1000 when it
  // did not end within the wait.
  int reconcile(const std::map<std::pair<uint8_t, uint8_t>, Bytes>& answers) {
    std::atomic<bool> done{false};
    int rc = -1000;
    std::thread client([&] {
      fileSpecPtr source(fmNewFileSpec("/src", "", ""));
      fileSpecPtr dest(fmNewFileSpec(root.c_str(), "", ""));
      source->fsID = dest->fsID = 3;
      nfDate from{{0x07, 0xE9}, 1, 1, 0, 0, 0}, to{{0x07, 0xEA}, 1, 1, 0, 0, 0};
      rc = rpDoPitRecon(o, nullptr, source.get(), dest.get(), 3, from, to, 1, 0);
      done = true;
    });
    while (!done) {
      Bytes verb = nextVerb();
      if (verb.size() < 4) continue;
      uint8_t code = static_cast<uint8_t>(verb[2]);
      if (code == kVerbPing) {
        EXPECT_TRUE(peer.sendBytes(verb));
      } else if (code == kVerbPitReconQry && verb.size() >= 14) {
        ++queries;
        auto it = answers.find({static_cast<uint8_t>(verb[12]), static_cast<uint8_t>(verb[13])});
        EXPECT_TRUE(peer.sendBytes(it != answers.end() ? it->second : kNothingFound));
      }
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
    }
    // A reconcile waiting for an answer that never comes is woken by the
    // close and fails the test by its code.
    if (!done) peer.closeConnection();
    client.join();
    return rc;
  }

  // The next verb the reconcile sent, or nothing when none began within a
  // moment; once one has begun, the whole of it is waited for.
  Bytes nextVerb() {
    Bytes verb = peer.readExactly(1, 200);
    if (verb.empty()) return verb;
    verb += peer.readExactly(3);
    if (verb.size() < 4) return verb;
    size_t total = (static_cast<uint8_t>(verb[0]) << 8) | static_cast<uint8_t>(verb[1]);
    if (total == 0 && verb[2] == 8) {
      verb += peer.readExactly(8);
      if (verb.size() < 12) return verb;
      total = 0;
      for (int i = 8; i < 12; ++i) total = (total << 8) | static_cast<uint8_t>(verb[i]);
    }
    if (total > verb.size()) verb += peer.readExactly(total - verb.size());
    return verb;
  }

  VerbPeer peer;
  verb_session_test::SessionPtr sess;
  core_test::TempDir tree{0755};
  std::string root;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  std::set<std::string> listed;
  int queries = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

TEST_F(PitReconNames, AnOverLongPathFailsItsObjectAloneAndTheOthersAreReconciled) {
  writeText(root + "/keep/gone", "gone");
  writeText(root + "/keep/also", "also");
  const Bytes file = restore_test::netAttrib(kTypeFile, 1500000000);
  // Paths of 8,191 and 1,025 bytes (fields of 8,192 and 1,026 with the
  // delimiter), and a file name of 257 with its delimiter: longer than the
  // reconcile's record holds.
  const Bytes longest = serverPath("/" + std::string(8190, 'p'));
  const Bytes past = serverPath("/" + std::string(1024, 'q'));
  std::map<std::pair<uint8_t, uint8_t>, Bytes> answers;
  answers[{kTypeFile, kActionGone}] =
      pitAnswer(kActionGone, serverPath("/keep"), "gone", 1, "") +
      pitAnswer(kActionGone, longest, "f", 2, "") +
      pitAnswer(kActionGone, serverPath("/keep"), "also", 3, "") + kCommit;
  answers[{kTypeFile, kActionChanged}] =
      pitAnswer(kActionChanged, past, "f", 4, file) +
      pitAnswer(kActionChanged, serverPath("/keep"), std::string(256, 'n'), 5, file) +
      pitAnswer(kActionChanged, serverPath("/keep"), "new", 6, file) + kCommit;

  EXPECT_EQ(reconcile(answers), 0);
  EXPECT_EQ(queries, 4);
  EXPECT_FALSE(exists(root + "/keep/gone"));
  EXPECT_FALSE(exists(root + "/keep/also"));
  EXPECT_EQ(listed, (std::set<std::string>{"/keep/new"}));
  std::string text = log();
  EXPECT_NE(text.find("The name of /" + std::string(1024, 'q') + "/f is too long."),
            std::string::npos);
  EXPECT_NE(text.find("The name of /keep/" + std::string(256, 'n') + " is too long."),
            std::string::npos);
  EXPECT_NE(text.find("The name of /ppp"), std::string::npos);
}

TEST_F(PitReconNames, ANameHoldingANulEndsTheReconcileWithoutDeletingByTheCutName) {
  writeText(root + "/keep/one", "one");
  writeText(root + "/keep/two", "two");
  std::map<std::pair<uint8_t, uint8_t>, Bytes> answers;
  answers[{kTypeFile, kActionGone}] =
      pitAnswer(kActionGone, serverPath("/keep"), Bytes("one\0txt", 7), 1, "") +
      pitAnswer(kActionGone, serverPath("/keep"), "two", 2, "") + kCommit;

  EXPECT_EQ(reconcile(answers), 136);
  EXPECT_TRUE(exists(root + "/keep/one"));
  EXPECT_TRUE(listed.empty());
}

}  // namespace
