// The incremental's server queries against a scripted server on a raw peer:
// the test thread plays the server, answering each query from a small
// catalogue, while the incremental runs on a thread of its own with the
// recording producer. A server answer that is not where the protocol puts
// it (after the EndTxn that closed its query, or a second copy of one)
// stops the request with a protocol error, and nothing the walk freed is
// read again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/backup/backup_request.h"
#include "common/backup/backup_spec.h"
#include "common/backup/incr_backup.h"
#include "common/backup/incr_backup_recorder_test_support.h"
#include "common/core/temp_dir_test_support.h"
#include "common/files/file_spec.h"
#include "common/verbs/backup_verbs_test_support.h"
#include "common/verbs/verb_framing.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using backup_verbs_test::endTxn;
using backup_verbs_test::Layout;
using incr_test::Call;
using verb_test::Bytes;

constexpr int kProtocolError = 136;
constexpr uint32_t kFsId = 5;
constexpr uint8_t kVoteCommit = 1;
// The two queries and their answer forms.
constexpr uint32_t kBackQry = 71;
constexpr uint32_t kBackActiveQry = 96;
constexpr uint32_t kBackQryResp = 0x0E;
constexpr uint32_t kBackActiveQryResp = 0x61;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The server's answer to one query: its answers, the EndTxn that closes
// them, and whatever the case sends after that.
struct Answer {
  std::vector<Bytes> answers;
  std::vector<Bytes> after;
};

class IncrAnswers : public backup_verbs_test::ConnectedVerbCase {
 protected:
  void SetUp() override {
    ConnectedVerbCase::SetUp();
    if (HasFatalFailure()) return;
    nameThePolicy(sess.get());
    top = tmp.path() + "/tree";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    for (const char* d : {"/d1", "/d3"}) ASSERT_EQ(mkdir((top + d).c_str(), 0755), 0);
    for (const char* f : {"/a.txt", "/new.txt", "/d1/c.txt", "/d3/g.txt"})
      writeFile(top + f, std::string("text of ") + f);
    recorder = incr_test::Recorder{};
    incr_test::recorder = &recorder;
    calls = incr_test::recordingCalls();
    backup::setIncrScanCalls(&calls);
    obj = baNewBackupObj(sess.get(), incr_test::recStatus, nullptr, nullptr, nullptr);
    ASSERT_NE(obj, nullptr);
    spec = fmNewFileSpec(top.c_str(), "/", "/*");
    ASSERT_NE(spec, nullptr);
    spec->fsID = kFsId;

    // The catalogue: the directories d1 and d3, a.txt at the top, c.txt in
    // d1, and gone.txt in d3 that the walk no longer finds.
    dirs.answers = {activeAnswer("/", "d1", "/d1"), activeAnswer("/", "d3", "/d3")};
    files["/"].answers = {answer("/", "a.txt", "/a.txt", 11)};
    files["/d1/"].answers = {answer("/d1/", "c.txt", "/d1/c.txt", 12)};
    files["/d3/"].answers = {answer("/d3/", "gone.txt", "/d3/g.txt", 13)};
  }
  void TearDown() override {
    backup::setIncrScanCalls(nullptr);
    if (obj != nullptr) baDeleteBackupObj(obj);
    fmDeleteFileSpec(spec);
    incr_test::recorder = nullptr;
    ConnectedVerbCase::TearDown();
  }

  // A file's answer to a per-directory query, its record that of the local
  // object model.
  Bytes answer(const std::string& hl, const std::string& ll, const std::string& model,
               uint32_t id) {
    return Layout(kBackQryResp, 66)
        .word(4, kFsId)
        .byte(8, 1)
        .field(9, hl)
        .field(13, ll)
        .word(17, 11)
        .word(21, 3)
        .field(25, "")
        .word(33, id)
        .byte(46, 1)
        .field(62, incr_test::objInfoOf(top + model))
        .verb();
  }
  // A directory's answer to the whole-file-space query.
  Bytes activeAnswer(const std::string& hl, const std::string& ll, const std::string& model) {
    return Layout(kBackActiveQryResp, 36)
        .field(4, hl)
        .field(8, ll)
        .word(12, 11)
        .word(16, 3)
        .field(20, "")
        .field(32, incr_test::objInfoOf(top + model))
        .verb();
  }

  // Plays the server until the incremental has returned: each query gets
  // its scripted answer (none for a path the catalogue lacks). The paths
  // the per-directory queries asked for, in order. An incremental still
  // running after 60 s has its connection closed, so that it ends.
  std::vector<std::string> serve(const std::atomic<bool>& done) {
    std::vector<std::string> asked;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < end) {
      Bytes verb = peer.readExactly(4, 200);
      if (verb.empty()) continue;
      if (verb.size() < 4) verb += peer.readExactly(4 - verb.size());
      verb += readRest(verb);
      if (verb.size() < 4) break;  // the client closed
      const uint32_t type = verbs::verbType(reinterpret_cast<const uint8_t*>(verb.data()));
      const Answer* reply = nullptr;
      static const Answer none;
      if (type == kBackActiveQry) {
        reply = &dirs;
      } else if (type == kBackQry) {
        const std::string path = backup_verbs_test::fieldOf(verb, 13, 43);
        asked.push_back(path);
        auto it = files.find(path);
        reply = it != files.end() ? &it->second : &none;
      }
      if (reply == nullptr) continue;  // BeginTxn
      Bytes out;
      for (const Bytes& a : reply->answers) out += a;
      out += endTxn(kVoteCommit, 0);
      for (const Bytes& a : reply->after) out += a;
      EXPECT_TRUE(peer.sendBytes(out));
    }
    EXPECT_TRUE(done.load()) << "the incremental did not return";
    if (!done) peer.closeConnection();
    return asked;
  }
  // The rest of a verb whose first four bytes are read.
  Bytes readRest(const Bytes& head) {
    if (head.size() < 4) return "";
    size_t total = (static_cast<uint8_t>(head[0]) << 8) | static_cast<uint8_t>(head[1]);
    Bytes more;
    if (total == 0 && static_cast<uint8_t>(head[2]) == 8) {
      more = peer.readExactly(8);
      if (more.size() < 8) return more;
      total = 0;
      for (int i = 4; i < 8; ++i) total = (total << 8) | static_cast<uint8_t>(more[i]);
    }
    const size_t have = 4 + more.size();
    if (total > have) more += peer.readExactly(total - have);
    return more;
  }

  // The whole file space with per-directory file queries; the incremental's
  // code and the paths the server was asked for.
  int run(std::vector<std::string>* asked = nullptr) {
    backupSpec bs = baInitDefaultSpec(spec, 0);
    bs.isEntireFilespace = bs.isFullyWildcarded = bs.isWildcarded = bs.isSubdirsIncluded = 1;
    bs.bUseJournal = 0;
    bs.queryMethod = 2;
    std::atomic<bool> done{false};
    verb_session_test::ClientCall call([&] {
      int rc = baIncremental(obj, &bs);
      done = true;
      return rc;
    });
    std::vector<std::string> paths = serve(done);
    if (asked != nullptr) *asked = paths;
    return call.result();
  }

  core_test::TempDir tmp{0755};
  std::string top;
  incr_test::Recorder recorder;
  backup::IncrScanCalls calls{};
  backupPrivObject_t* obj = nullptr;
  fileSpec_t* spec = nullptr;
  Answer dirs;
  std::map<std::string, Answer> files;
};

TEST_F(IncrAnswers, AnswersInTheirPlaceGiveTheWalk) {
  std::vector<std::string> asked;
  EXPECT_EQ(run(&asked), 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/d1/", "/d3/"}));
  std::set<Call> got(recorder.calls.begin(), recorder.calls.end());
  EXPECT_EQ(got, (std::set<Call>{{1, "/new.txt"}, {1, "/d3/g.txt"}, {5, "/d3/gone.txt"}}));
  EXPECT_EQ(recorder.ends, 1);
  EXPECT_EQ(recorder.aborts, 0);
}

// One answer more than the script: it follows the EndTxn of the query named
// (the directories' whole-file-space query, or a directory's files), and
// the next query meets it first. The request stops there with a protocol
// error, and the session's stream stays in step: the same session then
// gives the whole walk.
TEST_F(IncrAnswers, AnAnswerOutOfPlaceStopsTheRequest) {
  struct Row {
    const char* what;
    const char* after;  // "": the directories' query
    Bytes stray;
    std::vector<std::string> asked;
  } rows[] = {
      {"one more file after the EndTxn", "/", answer("/", "late.txt", "/a.txt", 21),
       {"/", "/d1/"}},
      {"the same file answer twice", "/", answer("/", "a.txt", "/a.txt", 11), {"/", "/d1/"}},
      {"a file of a directory still to walk", "/", answer("/d3/", "early.txt", "/d3/g.txt", 22),
       {"/", "/d1/"}},
      {"the same directory answer twice", "", activeAnswer("/", "d3", "/d3"), {"/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    recorder = incr_test::Recorder{};
    Answer& query = row.after[0] == '\0' ? dirs : files[row.after];
    query.after = {row.stray};
    std::vector<std::string> asked;
    EXPECT_EQ(run(&asked), kProtocolError);
    EXPECT_EQ(asked, row.asked);
    EXPECT_EQ(recorder.ends, 0);
    EXPECT_EQ(recorder.aborts, 1);
    EXPECT_EQ(obj->dirTreeP, nullptr);

    query.after.clear();
    recorder = incr_test::Recorder{};
    EXPECT_EQ(run(&asked), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"/", "/d1/", "/d3/"}));
    EXPECT_EQ(recorder.ends, 1);
  }
}

}  // namespace
