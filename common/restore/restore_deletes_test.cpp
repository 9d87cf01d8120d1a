// The delete, expiry, retention-event and group-delete walks against a
// scripted server on loopback: the test thread plays the server, records
// every transaction with the verbs it carried and the vote it gave, and
// refuses the transactions that hold an object the case names; the status
// callback records what the walk reported and answers as scripted.
#include "common/restore/restore_deletes.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/backup/journal_notify.h"
#include "common/comm/verb_peer_test_support.h"
#include "common/core/memory_pool.h"
#include "common/operations/restore_controller.h"
#include "common/platform/threads.h"
#include "common/restore/restore_call_script.h"
#include "common/restore/restore_callback_data.h"
#include "common/restore/restore_list_test_support.h"
#include "common/verbs/verb_session_test_support.h"

namespace {

using verb_session_test::ClientCall;
using verb_test::Bytes;
using verb_test::VerbPeer;

constexpr uint8_t kHeldReason = 41;  // the abort reason the scripted server gives

uint32_t be16(const Bytes& v, size_t at) {
  return (uint32_t(uint8_t(v[at])) << 8) | uint8_t(v[at + 1]);
}
uint32_t be32(const Bytes& v, size_t at) { return (be16(v, at) << 16) | be16(v, at + 2); }
uint64_t be64(const Bytes& v, size_t at) { return (uint64_t(be32(v, at)) << 32) | be32(v, at + 4); }
// A field of a verb whose data area starts at fixed, by its reference.
Bytes field(const Bytes& v, size_t refAt, size_t fixed) {
  return v.substr(fixed + be16(v, refAt), be16(v, refAt + 2));
}

// One verb inside a transaction, as the server saw it.
struct Sent {
  std::string verb;  // "ArchDel", "ObjectDel", "BackDel", "ObjectSignal"
  std::vector<uint64_t> ids;
  uint8_t repository = 0;  // ObjectDel
  uint8_t type = 0;        // BackDel's object type, ObjectSignal's event
  uint32_t fsId = 0, copyGroup = 0;
  std::string name;  // BackDel's path and name
};
struct Txn {
  std::vector<Sent> verbs;
  int vote = 0;
  std::vector<uint64_t> ids() const {
    std::vector<uint64_t> all;
    for (const Sent& s : verbs) all.insert(all.end(), s.ids.begin(), s.ids.end());
    return all;
  }
};

class RestoreDeletes : public verb_session_test::VerbSessionCase {
 protected:
  void SetUp() override {
    verb_session_test::VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    mpPoolInit();
    psSetThreadMode(1);
    restore::rsStopRecording();
  }
  void TearDown() override {
    reset();
    backup::jnlSetNotifySeam(nullptr);
    psSetThreadMode(0);
    verb_session_test::VerbSessionCase::TearDown();
  }
  void reset() {
    if (o != nullptr) delete_RestoreObj(o);
    o = nullptr;
    if (spec != nullptr) rmDestroyRestSpec(spec);
    delete_RestoreSpec(spec);
    spec = nullptr;
    sess.reset();
    peer.reset();
    txns.clear();
    calls.clear();
    answers.clear();
    refused.clear();
    outside = 0;
  }

  // A session to the scripted server taking limit objects a transaction,
  // and an empty list for a request of func.
  void open(uint16_t limit, func_t func, int largeVerbs = 0) {
    peer = std::make_unique<VerbPeer>();
    sess = connect(*peer, largeVerbs);
    ASSERT_NE(sess, nullptr);
    // The transaction group limit as the sign-on answer leaves it.
    sess->sessFillSCBsignon(0, 0, 0, 1, 1, 1, 1, limit);
    verb_session_test::setServerBits(sess.get(), {15, 30});
    o = new_RestoreObj(sess.get(), func == kFuncArchDelete || func == kFuncRetentionEvent, callback,
                       this);
    ASSERT_NE(o, nullptr);
    rmSetRestGlobalData(o, &global);
    spec = new_RestoreSpec(-1);
    ASSERT_NE(spec, nullptr);
    spec->func = func;
    spec->fileSpec = fmNewFileSpec("/fs", "", "");  // deleted with the list
    ASSERT_NE(spec->fileSpec, nullptr);
  }

  // Adds object id (named /d/f<id>, or ll), of server type and state.
  void add(uint64_t id, uint8_t type = 1, uint8_t state = 1, uint64_t inode = 0,
           const std::string& ll = "") {
    Attrib a = restore_test::attrOf(type == 2 ? 2 : 1);
    a.copyGroup = 7;
    // The names of one file share its status; other objects differ.
    a.dep.mtime = 1500000000 + uint32_t(inode != 0 ? inode : id);
    if (inode != 0) {
      a.type |= kAttrTypeHardLinked;
      a.dep.inode = inode;
    }
    ServerAttrib s = restore_test::srvAttr(id, type, state);
    std::string name = ll.empty() ? "/f" + std::to_string(id) : ll;
    ASSERT_EQ(rpAdd(o, spec, 3, "/fs", "/d", name.c_str(), nullptr, 0, 0, nullptr, nullptr,
                    nullptr, &a, &s, 0),
              0);
  }

  // Plays the server until the client closes its session.
  void serve() {
    Txn* open = nullptr;
    for (;;) {
      Bytes v = peer->readVerb(20000);
      if (v.size() < 4) break;
      uint32_t type = uint8_t(v[2]) == 8 ? be32(v, 4) : uint8_t(v[2]);
      if (type == 18) {
        txns.emplace_back();
        open = &txns.back();
        continue;
      }
      if (open == nullptr) {
        // The sign-off at the close is no part of a walk.
        if (type == 136 || type == 154 || type == 140 || type == 0x50000 || type == 19) outside++;
        continue;
      }
      Sent s;
      if (type == 136) {
        s.verb = "ArchDel";
        s.ids = {be64(v, 4)};
      } else if (type == 154) {
        s.verb = "ObjectDel";
        s.repository = uint8_t(v[5]);
        s.ids = {be64(v, 6)};
      } else if (type == 140) {
        s.verb = "BackDel";
        s.fsId = be32(v, 4);
        s.type = uint8_t(v[8]);
        s.name = field(v, 9, 21) + field(v, 13, 21);
        s.copyGroup = be32(v, 17);
      } else if (type == 0x50000) {
        s.verb = "ObjectSignal";
        s.type = uint8_t(v[13]);
        Bytes ids = field(v, 14, 38);
        for (size_t at = 0; at + 8 <= ids.size(); at += 8) s.ids.push_back(be64(ids, at));
        // The id of an object the case refuses stands for its name.
      } else if (type == 19) {
        bool refuse = false;
        for (uint64_t id : open->ids()) refuse = refuse || refused.count(id) != 0;
        for (const Sent& sent : open->verbs)
          refuse = refuse || refusedNames.count(sent.name) != 0;
        open->vote = refuse ? 2 : 1;
        Bytes end{0, 6, 0x13, char(0xA5), char(open->vote), char(refuse ? kHeldReason : 0)};
        open = nullptr;
        if (!peer->sendBytes(end)) break;
        continue;
      } else {
        s.verb = "verb " + std::to_string(type);
      }
      open->verbs.push_back(s);
    }
  }

  int run(int (*walk)(void*, RestoreSpec_t*)) {
    ClientCall call([this, walk] {
      int rc = walk(o, spec);
      sess->sessClose();
      return rc;
    });
    serve();
    return call.result();
  }

  static int callback(int code, rCallBackData* cb, void* user, int value, uint64_t, double, int) {
    auto* self = static_cast<RestoreDeletes*>(user);
    std::string name = cb != nullptr && cb->ll != nullptr ? cb->ll : "";
    self->calls.push_back({code, value, name});
    if (code == 49 && cb != nullptr && cb->destFsName != nullptr) self->groupDest = cb->destFsName;
    auto it = self->answers.find(code);
    if (it == self->answers.end() || it->second.empty()) return 140;
    int a = it->second.front();
    it->second.pop_front();
    return a;
  }

  std::vector<size_t> sizes() const {
    std::vector<size_t> out;
    for (const Txn& t : txns) out.push_back(t.ids().size());
    return out;
  }
  std::vector<int> votes() const {
    std::vector<int> out;
    for (const Txn& t : txns) out.push_back(t.vote);
    return out;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const auto& c : calls) out.push_back(c.code);
    return out;
  }
  void expectListEnded() {
    EXPECT_EQ(o->listCursor, 0);
    EXPECT_EQ(o->listSize, 0u);
    EXPECT_EQ(o->restList, nullptr);
    EXPECT_EQ(outside, 0) << "a verb outside a transaction";
  }

  struct Call {
    int code, value;
    std::string name;
  };
  std::unique_ptr<VerbPeer> peer;
  verb_session_test::SessionPtr sess;
  DccRestoreGlobalData global;
  RestorePrivObject_t* o = nullptr;
  RestoreSpec_t* spec = nullptr;
  std::vector<Txn> txns;
  std::vector<Call> calls;
  std::map<int, std::deque<int>> answers;
  std::set<uint64_t> refused;
  std::set<std::string> refusedNames;
  std::string groupDest;
  int outside = 0;
};

// The batched archive delete: how many ArchDel each transaction carries,
// what the server voted, what was reported.
TEST_F(RestoreDeletes, ArchiveDeletesGoInBatchesAndARefusedBatchOneByOne) {
  struct Row {
    const char* what;
    uint16_t limit;
    int objects;
    std::set<uint64_t> refused;
    std::map<int, std::deque<int>> answers;
    int rc;
    std::vector<size_t> sizes;
    std::vector<int> votes;
    std::vector<int> codes;
    std::vector<int> values;
  } rows[] = {
      {"3 a transaction", 3, 7, {}, {}, 0, {3, 3, 1}, {1, 1, 1}, {35, 35, 35, 35, 35, 35, 35},
       {0, 0, 0, 0, 0, 0, 0}},
      {"a full last batch leaves an empty commit", 3, 6, {}, {}, 0, {3, 3, 0}, {1, 1, 1},
       {35, 35, 35, 35, 35, 35}, {}},
      {"a limit of 0 is one a transaction", 0, 3, {}, {}, 0, {1, 1, 1, 0}, {1, 1, 1, 1},
       {35, 35, 35}, {}},
      {"a held copy: its batch one by one", 3, 7, {5}, {}, 0, {3, 3, 1, 1, 1, 1},
       {1, 2, 1, 2, 1, 1}, {35, 35, 35, 35, 4, 35, 35}, {0, 0, 0, 0, kHeldReason, 0, 0}},
      {"the front end stops the walk", 3, 7, {}, {{35, {140, 101}}}, 101, {3}, {1},
       {35, 35}, {}},
      {"a stop in the one-by-one retry", 3, 4, {2}, {{4, {101}}}, 101, {3, 1, 1}, {2, 1, 2},
       {35, 4}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    open(row.limit, kFuncArchDelete);
    for (int i = 1; i <= row.objects; i++) add(uint64_t(i));
    refused = row.refused;
    answers = row.answers;
    EXPECT_EQ(run(rpDoArDel), row.rc);
    EXPECT_EQ(sizes(), row.sizes);
    EXPECT_EQ(votes(), row.votes);
    EXPECT_EQ(codes(), row.codes);
    if (!row.values.empty()) {
      std::vector<int> values;
      for (const Call& c : calls) values.push_back(c.value);
      EXPECT_EQ(values, row.values);
    }
    for (const Txn& t : txns)
      for (const Sent& s : t.verbs) EXPECT_EQ(s.verb, "ArchDel");
    expectListEnded();
  }
}

// Every name of a hard-link chain is an object of its own.
TEST_F(RestoreDeletes, DeletesWalkHardLinkChains) {
  open(10, kFuncArchDelete);
  add(1, 1, 1, 77, "/a");
  add(2, 1, 1, 77, "/b");
  add(3, 1, 1, 77, "/c");
  add(4);
  ASSERT_EQ(o->listSize, 2u);
  EXPECT_EQ(run(rpDoArDel), 0);
  ASSERT_EQ(txns.size(), 1u);
  std::vector<uint64_t> ids = txns[0].ids();
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()), (std::set<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(codes(), (std::vector<int>{35, 35, 35, 35}));
}

std::vector<std::string>& journaled() {
  static std::vector<std::string> names;
  return names;
}
int journalSeam(Comm_p*, const char*, const char*, const char* path, long, uint16_t, int what,
                int) {
  journaled().push_back(std::string(path) + " " + std::to_string(what));
  return 0;
}

// ObjectDel of repository 11 per version, 91 (93 after an image delete),
// and one journal notification per active file or directory slot.
TEST_F(RestoreDeletes, BackupDeletesSendObjectDelAndNotifyTheJournal) {
  struct Row {
    func_t func;
    bool journal;
    int code;
    std::vector<std::string> notified;
  } rows[] = {
      {kFuncBackDelete, false, 91, {}},
      {kFuncImageDelete, false, 93, {}},
      {kFuncBackDelete, true, 91, {"/fs/d/f1 7", "/fs/d/f3 7"}},
  };
  backup::jnlSetNotifySeam(journalSeam);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    reset();
    journaled().clear();
    open(2, row.func);
    add(1);        // active file
    add(2, 1, 2);  // inactive version
    add(3, 2);     // active directory
    add(4, 9);     // a subfile delta: no notification
    int marker = 0;
    if (row.journal) spec->jnlComm = reinterpret_cast<Comm_p*>(&marker);
    EXPECT_EQ(run(rpDoBackDel), 0);
    EXPECT_EQ(sizes(), (std::vector<size_t>{2, 2, 0}));
    for (const Txn& t : txns)
      for (const Sent& s : t.verbs) {
        EXPECT_EQ(s.verb, "ObjectDel");
        EXPECT_EQ(s.repository, 11);
      }
    EXPECT_EQ(codes(), std::vector<int>(4, row.code));
    EXPECT_EQ(journaled(), row.notified);
    expectListEnded();
  }
}

// A server limit of 10,000: 8,187 ids in the first ObjectSignal, the rest
// in the second, each copy called back with 50. Without large verbs one
// verb holds 4,091 ids.
TEST_F(RestoreDeletes, RetentionEventsAreCutAt8187Ids) {
  struct Row {
    int largeVerbs;
    std::vector<size_t> sizes;
  } rows[] = {{1, {8187, 1813}}, {0, {4091, 4091, 1818}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.largeVerbs);
    reset();
    open(10000, kFuncRetentionEvent, row.largeVerbs);
    spec->retEventType = 2;
    for (uint64_t id = 1; id <= 10000; id++) add(id);
    EXPECT_EQ(run(rpDoRetentionEvent), 0);
    EXPECT_EQ(sizes(), row.sizes);
    for (const Txn& t : txns) {
      ASSERT_EQ(t.verbs.size(), 1u);
      EXPECT_EQ(t.verbs[0].verb, "ObjectSignal");
      EXPECT_EQ(t.verbs[0].type, 2);
    }
    ASSERT_FALSE(txns.empty());
    EXPECT_EQ(txns.front().ids().front(), 1u);
    EXPECT_EQ(txns.back().ids().back(), 10000u);
    EXPECT_EQ(codes(), std::vector<int>(10000, 50));
    expectListEnded();
  }
}

TEST_F(RestoreDeletes, ARefusedEventBatchIsSentOneByOne) {
  open(3, kFuncRetentionEvent);
  spec->retEventType = 1;
  for (uint64_t id = 1; id <= 4; id++) add(id);
  refused = {2};
  EXPECT_EQ(run(rpDoRetentionEvent), 0);
  EXPECT_EQ(sizes(), (std::vector<size_t>{3, 1, 1, 1, 1}));
  EXPECT_EQ(votes(), (std::vector<int>{2, 1, 2, 1, 1}));
  EXPECT_EQ(codes(), (std::vector<int>{50, 4, 50, 50}));
  EXPECT_EQ(calls[1].value, kHeldReason);
  EXPECT_EQ(calls[1].name, "/f2");
}

// Expiry asks 45 for each name; 140 sends BackDel with the entry's server
// type and copy group, 0 skips, another answer stops.
TEST_F(RestoreDeletes, ExpiryAsksForEachNameAndSendsBackDel) {
  struct Row {
    const char* what;
    std::deque<int> answers;
    std::set<std::string> refused;
    int rc;
    std::vector<std::string> sent;
    int asked;
  } rows[] = {
      {"all", {}, {}, 0, {"/d/f1", "/d/f2", "/d/f3"}, 3},
      {"the second skipped", {140, 0, 140}, {}, 0, {"/d/f1", "/d/f3"}, 3},
      {"stopped at the second", {140, 101}, {}, 101, {"/d/f1"}, 2},
      {"one refused: its reason is the result", {}, {"/d/f2"}, kHeldReason,
       {"/d/f1", "/d/f2", "/d/f3"}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    open(5, kFuncBackExpire);
    add(1);
    add(2, 2);
    add(3);
    answers[45] = row.answers;
    refusedNames = row.refused;
    EXPECT_EQ(run(rpDoBackExpire), row.rc);
    std::vector<std::string> sent;
    for (const Txn& t : txns) {
      ASSERT_EQ(t.verbs.size(), 1u);
      const Sent& s = t.verbs[0];
      EXPECT_EQ(s.verb, "BackDel");
      EXPECT_EQ(s.fsId, 3u);
      EXPECT_EQ(s.copyGroup, 7u);
      EXPECT_EQ(s.type, s.name == "/d/f2" ? 2 : 1);
      sent.push_back(s.name);
    }
    EXPECT_EQ(sent, row.sent);
    EXPECT_EQ(int(calls.size()), row.asked);
    expectListEnded();
    EXPECT_EQ(o->hlCount, 0);
  }
  refusedNames.clear();
}

// The names of one hard-linked file hang on one slot; each is expired.
TEST_F(RestoreDeletes, ExpiryFollowsTheHardLinkChain) {
  open(5, kFuncBackExpire);
  add(1, 1, 1, 99, "/x");
  add(2, 1, 1, 99, "/y");
  add(3, 1, 1, 99, "/z");
  ASSERT_EQ(o->listSize, 1u);
  EXPECT_EQ(run(rpDoBackExpire), 0);
  std::set<std::string> sent;
  for (const Txn& t : txns) sent.insert(t.verbs.at(0).name);
  EXPECT_EQ(sent, (std::set<std::string>{"/d/x", "/d/y", "/d/z"}));
  EXPECT_EQ(codes(), (std::vector<int>{45, 45, 45}));
}

TEST_F(RestoreDeletes, GroupDeleteAsksAndDeletesTheLeader) {
  open(5, kFuncDeleteGroup);
  spec->fsName = const_cast<char*>("/target");
  add(11);
  add(12);
  answers[49] = {0, 140};
  EXPECT_EQ(run(rpDoDeleteGroup), 0);
  ASSERT_EQ(txns.size(), 1u);
  EXPECT_EQ(txns[0].verbs.at(0).verb, "ObjectDel");
  EXPECT_EQ(txns[0].verbs.at(0).repository, 11);
  EXPECT_EQ(txns[0].ids(), (std::vector<uint64_t>{12}));
  EXPECT_EQ(codes(), (std::vector<int>{49, 49}));
  EXPECT_EQ(groupDest, "/target");
  spec->fsName = nullptr;
}

// The frame of every walk: a list in work, an empty list.
TEST_F(RestoreDeletes, ListInWorkAndEmptyList) {
  struct Row {
    const char* name;
    int (*walk)(void*, RestoreSpec_t*);
    func_t func;
    int empty;
  } rows[] = {
      {"archive delete", rpDoArDel, kFuncArchDelete, 0},
      {"backup delete", rpDoBackDel, kFuncBackDelete, 0},
      {"retention event", rpDoRetentionEvent, kFuncRetentionEvent, 0},
      {"expiry", rpDoBackExpire, kFuncBackExpire, 2},
      {"group delete", rpDoDeleteGroup, kFuncDeleteGroup, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    open(3, row.func);
    EXPECT_EQ(row.walk(o, spec), row.empty);
    spec->fileSpec->notFoundReport = 1;
    EXPECT_EQ(row.walk(o, spec), 0);
    add(1);
    o->listCursor = 1;
    EXPECT_EQ(row.walk(o, spec), 113);
    EXPECT_EQ(o->listSize, 1u) << "the list in work is left alone";
    o->listCursor = 0;
    EXPECT_TRUE(calls.empty());
    sess->sessClose();
    serve();
    EXPECT_TRUE(txns.empty());
  }
}

}  // namespace
