// Test support for the transaction consumer: a scripted server in place of
// the session's verbs (each verb's result, the vote and reason of every
// EndTxn, the sender's code per object, a connection dropped on cue), a
// recording status callback that answers per code, and builders of queued
// transactions and their per-specification records in real memory pools.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/comm/session_test_support.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/core/tracked_memory.h"
#include "common/files/file_spec.h"
#include "common/operations/item_state_rules.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_consumer.h"
#include "common/options/client_options.h"
#include "common/restore/restart_list.h"

namespace consumer_test {

// The code a lost connection gives every verb.
inline constexpr int kLost = -50;

struct EndAnswer {
  uint8_t vote = 1;
  uint16_t reason = 0;
  uint8_t deferredVote = 0;
  uint16_t deferredReason = 0;
};

struct FakeServer {
  std::vector<std::string> verbs;                  // what reached the server, in order
  std::deque<EndAnswer> ends;                      // one per EndTxn; commit once spent
  std::map<std::string, std::deque<int>> sendRcs;  // by low-level name; 0 once spent
  int beginRc = 0;
  // The n-th send of a session (from 1) loses the connection; 0 never. Once,
  // unless every session drops.
  int dropAtSend = 0;
  bool dropEverySession = false;
  // The next end of a transaction loses the connection, once.
  bool dropAtEnd = false;
  int sendsThisSession = 0;
  bool lost = false;  // until a reopen every verb fails
  int reopens = 0;
  int reopenRc = 0;
  std::vector<std::string> restartSources;
  int restartListRc = 0;
  int cancelRc = 0;
  std::vector<size_t> groupBatches;  // members per group verb
  std::deque<int> groupEndVotes;
  std::vector<std::string> dates;  // "fs:kind" of each last-incremental date
  std::vector<std::string> types;  // "fs:type" of each file-system type update
  int checks = 0;
  std::vector<std::string> classes;  // "class/copy group" of each object sent
  std::deque<std::string> console;   // the lines typed at the console
  std::string lastAnswer;

  int lostOr(int rc) const { return lost ? kLost : rc; }
  // True when this end of a transaction finds the connection lost.
  bool lostAtEnd() {
    if (dropAtEnd) {
      dropAtEnd = false;
      lost = true;
    }
    return lost;
  }
};

inline FakeServer& fake() {
  static FakeServer server;
  return server;
}

namespace calls {

inline int beginTxn(Sess_o*) {
  fake().verbs.push_back("BeginTxn");
  return fake().lostOr(fake().beginRc);
}
inline int beginTxnEnhanced(Sess_o*, uint64_t, uint8_t) {
  fake().verbs.push_back("BeginTxnEnhanced");
  return fake().lostOr(fake().beginRc);
}
inline EndAnswer nextEnd() {
  if (fake().ends.empty()) return EndAnswer{};
  EndAnswer a = fake().ends.front();
  fake().ends.pop_front();
  return a;
}
inline int endTxn(Sess_o*, uint8_t* vote, uint8_t* reason) {
  fake().verbs.push_back("EndTxn:" + std::to_string(*vote) + "/" + std::to_string(*reason));
  if (fake().lostAtEnd()) return kLost;
  if (*vote != 1) {  // the server agrees to the client's abort
    return 0;
  }
  EndAnswer a = nextEnd();
  *vote = a.vote;
  *reason = static_cast<uint8_t>(a.reason);
  return 0;
}
inline int endTxnEnhanced(Sess_o*, uint8_t* vote, uint16_t* reason, uint8_t* deferredVote,
                          uint16_t* deferredReason, uint64_t*) {
  fake().verbs.push_back("EndTxnEnhanced:" + std::to_string(*vote) + "/" + std::to_string(*reason));
  if (fake().lostAtEnd()) return kLost;
  EndAnswer a = nextEnd();
  if (*vote != 2) {
    *vote = a.vote;
    *reason = a.reason;
  }
  *deferredVote = a.deferredVote;
  *deferredReason = a.deferredReason;
  return 0;
}
inline int getStats(Sess_o*, uint64_t stats[4]) {
  for (int i = 0; i < 4; i++) stats[i] = 0;
  return 0;
}
inline int mcSetting(Sess_o*, uint32_t, uint32_t, int) { return 0; }
inline int groupHandler(Sess_o*, uint16_t action, uint8_t, const uint64_t*, LinkedList_t* members) {
  size_t n = members != nullptr ? llGetNumItems(members) : 0;
  fake().verbs.push_back("Group:" + std::to_string(action) + ":" + std::to_string(n));
  if (action == 5) fake().groupBatches.push_back(n);
  return fake().lostOr(0);
}
inline std::string nameOf(const fileSpec_t* spec) {
  return spec != nullptr && spec->ll != nullptr ? spec->ll : "";
}
inline int sendRc(const std::string& what, const fileSpec_t* spec) {
  FakeServer& f = fake();
  f.verbs.push_back(what + nameOf(spec));
  if (f.lost) return kLost;
  f.sendsThisSession++;
  if (f.dropAtSend != 0 && f.sendsThisSession == f.dropAtSend) {
    f.lost = true;
    if (!f.dropEverySession) f.dropAtSend = 0;
    return kLost;
  }
  auto it = f.sendRcs.find(nameOf(spec));
  if (it == f.sendRcs.end() || it->second.empty()) return 0;
  int rc = it->second.front();
  it->second.pop_front();
  return rc;
}
inline int sendObj(Sess_o*, TxnBlock* item, txnStatusCallback_t, void*, dsConfirmSet*, int,
                   idObject_t*, dcObject*, fileSpec_t*, int, int, void*) {
  int rc = sendRc("Send:", item->fileSpec);
  item->bytesSent = rc == 0 ? item->attrib.size : 0;
  fake().classes.push_back(std::to_string(item->attrib.mgmtClass) + "/" +
                           std::to_string(item->attrib.copyGroup));
  return rc;
}
inline int backDel(Sess_o*, fileSpec_t* spec, uint8_t, uint32_t) {
  return sendRc("BackDel:", spec);
}
inline int archDel(Sess_o*, uint64_t) { return sendRc("ArchDel:", nullptr); }
inline int backRebind(Sess_o*, fileSpec_t* spec, uint8_t, uint32_t, uint32_t) {
  return sendRc("Rebind:", spec);
}
inline int groupLeader(Sess_o*, fileSpec_t*, Attrib*, uint64_t) {
  fake().verbs.push_back("GroupLeader");
  return fake().lostOr(0);
}
inline int reopen(Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
  FakeServer& f = fake();
  f.verbs.push_back("Reopen");
  f.reopens++;
  if (f.reopenRc != 0) return f.reopenRc;
  f.lost = false;
  f.sendsThisSession = 0;
  return 0;
}
inline int checkSession(Sess_o*) {
  fake().checks++;
  return 0;
}
inline int restartList(Sess_o*, const char*, const char*, RestartList_t* list) {
  fake().verbs.push_back("RestQry");
  if (fake().restartListRc != 0) return fake().restartListRc;
  uint32_t session = 1;
  for (const std::string& s : fake().restartSources) {
    RestartOpts_t opts{};
    opts.sessionNum = session++;
    // Option block: three bytes, the source with its zero byte, no
    // destination, restoreIfNewer.
    std::string block("\x01\x02\x01", 3);
    uint16_t n = static_cast<uint16_t>(s.size() + 1);
    block += static_cast<char>(n >> 8);
    block += static_cast<char>(n & 0xFF);
    block.append(s.c_str(), n);
    block.append(3, '\0');
    AddRestartItem(list, &opts, reinterpret_cast<const uint8_t*>(block.data()),
                   static_cast<uint16_t>(block.size()), "NODE", "OWNER");
  }
  return 0;
}
// "fs:hl" of a restart entry's source.
inline fileSpec_t* parseRestart(const char* operand, Sess_o*, void*) {
  std::string s = operand;
  size_t colon = s.find(':');
  if (colon == std::string::npos) return nullptr;
  return fmNewFileSpec(s.substr(0, colon).c_str(), s.substr(colon + 1).c_str(), "/*");
}
inline int cancelRestore(Sess_o*, const RestartEntry_t* entry) {
  fake().verbs.push_back("CancelRestore:" + std::to_string(entry->sessionNum));
  return fake().cancelRc;
}
inline int incrDate(Sess_o*, uint32_t, char* fsName, uint16_t kind) {
  fake().dates.push_back(std::string(fsName) + ":" + std::to_string(kind));
  return 0;
}
inline int typeUpdate(Sess_o*, char* fsName, char* type, char*) {
  fake().types.push_back(std::string(fsName) + ":" + type);
  return 0;
}
inline const char* ask(const char* prompt) {
  FakeServer& f = fake();
  f.verbs.push_back(std::string("Ask:") + prompt);
  if (f.console.empty()) return "n";
  f.lastAnswer = f.console.front();
  f.console.pop_front();
  return f.lastAnswer.c_str();
}

}  // namespace calls

inline operations::ConsumerCalls fakeCalls() {
  operations::ConsumerCalls c{};
  c.beginTxn = calls::beginTxn;
  c.beginTxnEnhanced = calls::beginTxnEnhanced;
  c.endTxn = calls::endTxn;
  c.endTxnEnhanced = calls::endTxnEnhanced;
  c.getStats = calls::getStats;
  c.sendVsTxnMcSetting = calls::mcSetting;
  c.groupHandler = calls::groupHandler;
  c.backDel = calls::backDel;
  c.archDel = calls::archDel;
  c.backRebind = calls::backRebind;
  c.sendObj = calls::sendObj;
  c.sendGroupLeader = calls::groupLeader;
  c.reopenSess = calls::reopen;
  c.checkSession = calls::checkSession;
  c.getRestartList = calls::restartList;
  c.parseRestart = calls::parseRestart;
  c.cancelRestore = calls::cancelRestore;
  c.fsIncrDateUpdate = calls::incrDate;
  c.fsTypeUpdate = calls::typeUpdate;
  c.askConsole = calls::ask;
  return c;
}

// What the status callback was given.
struct Post {
  int code;
  std::string name;  // the item's low-level name; "" for a record
  int rc;    // the item's code, or the record's (67: bytes, 71: code, 83: the backup specification's)
  int kind;  // 83: the status
};

// The recording status callback; answers per code from a script, 140 once
// it is spent.
struct Recorder {
  std::vector<Post> posts;
  std::map<int, std::deque<int>> answers;
  bool timeline = true;  // posts also go into the server's verb list (one thread only)

  static int callback(int code, TxnBlock* data, void* context) {
    auto* self = static_cast<Recorder*>(context);
    if (self->timeline) fake().verbs.push_back("Post:" + std::to_string(code));
    Post p{code, "", 0, 0};
    if (code == 71) {
      p.rc = reinterpret_cast<txnNoticeRec_t*>(data)->code;
    } else if (code == 67) {
      struct Timer {
        int32_t code;
        int32_t zero;
        uint64_t bytes;
        double seconds;
      };
      p.rc = static_cast<int>(reinterpret_cast<Timer*>(data)->bytes);
    } else if (code == 83) {
      p.rc = reinterpret_cast<statusRec_t*>(data)->subCode;
      p.kind = reinterpret_cast<statusRec_t*>(data)->kind;
    } else if (code == 64 || code == 65 || code == 66 || code == 69 || code == 70) {
      p.name = calls::nameOf(data->fileSpec);
      p.rc = data->rc;
    }
    self->posts.push_back(p);
    auto it = self->answers.find(code);
    if (it == self->answers.end() || it->second.empty()) return 140;
    int a = it->second.front();
    it->second.pop_front();
    return a;
  }
  // The posts of one code, as "name:rc".
  std::vector<std::string> of(int code) const {
    std::vector<std::string> out;
    for (const Post& p : posts)
      if (p.code == code) out.push_back(p.name + ":" + std::to_string(p.rc));
    return out;
  }
  int count(int code) const {
    int n = 0;
    for (const Post& p : posts)
      if (p.code == code) n++;
    return n;
  }
};

// A queued transaction in a pool of its own, as the producer leaves it.
class TxnBuilder {
 public:
  TxnBuilder() {
    pool = vltpCreate(4, __FILE__, __LINE__);
    txn = static_cast<txnSpec_t*>(mpAlloc(pool, sizeof(txnSpec_t)));
    memset(static_cast<void*>(txn), 0, sizeof(txnSpec_t));
    txn->pool = pool;
    txn->vote = 1;
    txn->txnList = new_LinkedList(nullptr, pool);
  }
  TxnBlock* add(const std::string& name, int32_t action = 1, uint64_t size = 1000) {
    auto* item = static_cast<TxnBlock*>(mpAlloc(pool, sizeof(TxnBlock)));
    memset(static_cast<void*>(item), 0, sizeof(TxnBlock));
    item->action = action;
    item->state = kItemToSend;
    item->attrib.size = size;
    item->attrib.type = 1 | 8;
    item->fileSpec = fmMPNewFileSpec(pool, nullptr, "/fs", "/dir", name.c_str());
    llInsertAtBottom(txn->txnList, item);
    txn->txnListCount++;
    return item;
  }
  std::vector<TxnBlock*> items() const {
    std::vector<TxnBlock*> out;
    for (llNode_t* n = llGetNextItem(txn->txnList, nullptr); n != nullptr;
         n = llGetNextItem(txn->txnList, n))
      out.push_back(static_cast<TxnBlock*>(llGetData(txn->txnList, n)));
    return out;
  }
  // The pool, unless post-processing destroyed it.
  void release() {
    if (pool > 0) vltpDestroy(pool, __FILE__, __LINE__);
    pool = 0;
  }
  int pool;
  txnSpec_t* txn;
};

// A per-specification record for count transactions, the last of them
// queued.
inline funcSpecInfo_t* newInfo(int txnCount, const char* fs = "/fs") {
  auto* info =
      static_cast<funcSpecInfo_t*>(vltCalloc(1, sizeof(funcSpecInfo_t), __FILE__, __LINE__));
  info->eyeCatcher = kFuncSpecInfoEye;
  info->mutex = pkCreateMutex();
  info->fileSpec = fmNewFileSpec(fs, "/dir", "");
  info->txnCount = txnCount;
  info->lastTxn = 1;
  info->backupType = 2;
  return info;
}

// A session that is never opened, with the options and server functions a
// case gives, and the scripted server in place of its verbs.
class ConsumerCase : public ::testing::Test {
 protected:
  void SetUp() override {
    fake() = FakeServer{};
    operations::ConsumerCalls c = fakeCalls();
    operations::tlSetConsumerCalls(&c);
    options.verbose = 4;
    options.changingRetries = 2;
    sess = new_SessionObject(&options, 0);
    ASSERT_NE(sess, nullptr);
  }
  void TearDown() override {
    if (consumer != nullptr) tlDeleteConsumerTxn(consumer);
    for (TxnBuilder* b : builders) {
      b->release();
      delete b;
    }
    delete_SessionObject(sess);
    operations::tlSetConsumerCalls(nullptr);
  }
  void functions(std::initializer_list<int> bits) {
    unsigned char map[256] = {};
    for (int bit : bits) map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
    sess->sessCopyFuncMap(map);
  }
  txnConsumerObject_t* make() {
    consumer = tlNewConsumerTxn(sess, Recorder::callback, &rec, nullptr, nullptr, nullptr);
    return consumer;
  }
  TxnBuilder& txn() {
    builders.push_back(new TxnBuilder());
    return *builders.back();
  }
  std::vector<std::string> sendsAndEnds() const {
    std::vector<std::string> out;
    for (const std::string& v : fake().verbs)
      if (v.rfind("Send:", 0) == 0 || v.rfind("EndTxn", 0) == 0 || v.rfind("Begin", 0) == 0)
        out.push_back(v);
    return out;
  }

  clientOptions options{};
  Sess_o* sess = nullptr;
  Recorder rec;
  txnConsumerObject_t* consumer = nullptr;
  std::vector<TxnBuilder*> builders;
};

}  // namespace consumer_test
