// Test aid of the transaction producer: a session with the attributes the
// producer reads, an options object, a recording status callback, the real
// transaction queue, fake include/exclude verdicts and a fake ping and
// reopen, and helpers to build objects and read back what was queued.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/backup/backup_spec.h"
#include "common/comm/key_ring.h"
#include "common/comm/session.h"
#include "common/core/fifo_queue.h"
#include "common/core/linked_list.h"
#include "common/core/memory_pool.h"
#include "common/core/mutex_wrappers.h"
#include "common/files/attrib.h"
#include "common/files/file_io.h"
#include "common/files/file_spec.h"
#include "common/options/client_options.h"
#include "common/options/incl_excl.h"
#include "common/options/policy_object.h"
#include "common/platform/threads.h"
#include "common/operations/txn_block.h"
#include "common/operations/txn_producer.h"

namespace producer_test {

// Session attributes the producer reads.
inline constexpr uint8_t kAttrUser = 8;
inline constexpr uint8_t kAttrCompression = 20;
inline constexpr uint8_t kAttrTxnGroupLimit = 25;
inline constexpr uint8_t kAttrPath = 61;
inline constexpr uint8_t kAttrSessionKey = 93;

// One call of the status callback, with what the item held at that moment.
struct Report {
  int code = 0;
  std::string name;
  int rc = 0;
  funcSpecInfo_t* info = nullptr;
  int32_t action = 0;
  int noticeCode = 0;  // code 71: the failure record's code
};

struct Recorder {
  std::vector<Report> reports;
  int answer = 140;        // to code 66
  int keyAnswer = 0;       // to code 84
  const char* keyText = nullptr;  // written into the key ring's buffer at 84
};

inline std::string fullName(fileSpec_t* spec) {
  const char* n = spec == nullptr ? nullptr : fmGetFullName(spec);
  return n == nullptr ? "" : n;
}

inline int recordingCallback(int code, TxnBlock* item, void* data) {
  auto* rec = static_cast<Recorder*>(data);
  Report r;
  r.code = code;
  if (code == 71) {
    r.noticeCode = reinterpret_cast<txnNoticeRec_t*>(item)->code;
    rec->reports.push_back(r);
    return 140;
  }
  if (code >= 72 && code <= 82) {
    r.name = reinterpret_cast<reopenTextRec_t*>(item)->sessionText == nullptr
                 ? ""
                 : reinterpret_cast<reopenTextRec_t*>(item)->sessionText;
    rec->reports.push_back(r);
    return 140;
  }
  r.name = fullName(item->fileSpec);
  r.rc = item->rc;
  r.action = item->action;
  r.info = item->failInfo;
  rec->reports.push_back(r);
  if (code == 84) {
    auto* ring = static_cast<keyRingObject*>(item->key);
    if (rec->keyText != nullptr && ring != nullptr && ring->keyBuffer != nullptr)
      std::strncpy(ring->keyBuffer, rec->keyText, kKeyTextSize - 1);
    return rec->keyAnswer;
  }
  return code == 66 ? rec->answer : 140;
}

// The fakes behind the producer's seams.
struct FakeWorld {
  // name -> verdict, per function (12, 13); absent: 0.
  std::map<std::pair<std::string, uint8_t>, uint16_t> verdicts;
  bool osCompressed = false;
  bool osEncrypted = false;
  std::vector<int> pingAnswers;  // in turn; the last repeats
  std::vector<int> reopenAnswers;
  int pings = 0;
  int reopens = 0;
  int canUse = 1;
  int stored = 0;
};

inline FakeWorld& world() {
  static FakeWorld w;
  return w;
}

inline int nextAnswer(const std::vector<int>& answers, int call) {
  if (answers.empty()) return 0;
  return answers[std::min<size_t>(static_cast<size_t>(call), answers.size() - 1)];
}

inline operations::ProducerSeams fakeSeams() {
  operations::ProducerSeams s{};
  s.verdict = [](const char* name, uint8_t function, const Attrib*) -> uint16_t {
    auto it = world().verdicts.find({name == nullptr ? "" : name, function});
    return it == world().verdicts.end() ? 0 : it->second;
  };
  s.osCompressed = [](fileSpec_t*, Attrib*) { return world().osCompressed; };
  s.osEncrypted = [](fileSpec_t*, Attrib*) { return world().osEncrypted; };
  s.ping = [](Sess_o*) { return nextAnswer(world().pingAnswers, world().pings++); };
  s.reopen = [](Sess_o*, int (*)(Sess_o*, int, void*, const char*), void*) {
    return nextAnswer(world().reopenAnswers, world().reopens++);
  };
  s.canUseEncryption = [](int, int, int) { return world().canUse; };
  s.storedPassword = []() { return world().stored; };
  return s;
}

inline void setFuncBits(Sess_o* sess, std::initializer_list<uint8_t> bits) {
  unsigned char map[kSessFuncMapSize] = {};
  for (uint8_t b : bits) map[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  sess->sessCopyFuncMap(map);
  sess->sessCopySAFuncMap(map);
}

// The server's compression setting (attribute 20) comes with the sign-on.
inline void setServerCompression(Sess_o* sess, uint8_t value) {
  sess->sessFillSCBsignon(0, value, 0, 0, 0, 0, 0, 1000);
}

// A producer on a fresh queue, its batch open, with a per-specification
// record of its own.
class ProducerCase : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real mutexes: the session's lock is what the threaded cases are about.
    psSetThreadMode(1);
    mpPoolInit();
    keyInitGlobalKeyRing();
    world() = FakeWorld{};
    seams = fakeSeams();
    operations::setProducerSeams(&seams);
    savedOptions = optionsP;
    optionsP = &options;
    options.compression = 1;
    options.compressAlways = 0;
    options.auditLogging = 0;
    options.tapePrompt = 0;
    options.encryptKey = 0;
    options.encryptionType = 0;
    options.passwordAccess = 0;
    options.runAsService = 0;
    sess = std::make_unique<Sess_o>(&options);
    setServerCompression(sess.get(), 1);
    sess->sessSetUint8(kAttrPath, 1);
    sess->sessSetString(kAttrUser, "");
    setFuncBits(sess.get(), {9, 18, 40});
    q = newfifoObject();
    ASSERT_NE(q, nullptr);
    cg.destination = const_cast<char*>("DISK");
    cg.copySerial = 1;
    cg.number = 3;
    archCg.destination = const_cast<char*>("ARCH");
    archCg.copySerial = 4;
    mclass.backupCG = &cg;
    mclass.archiveCG = &archCg;
    mclass.number = 7;
    info.eyeCatcher = kFuncSpecInfoEye;
    info.mutex = pkCreateMutex();
    info.backupType = 2;
    makeProducer(1000000, 1000);
  }
  void TearDown() override {
    drainAndFree();
    tlDeleteProducerTxn(prod);
    deletefifoObject(q);
    pkDestroyMutex(info.mutex);
    operations::setProducerSeams(nullptr);
    core::setPoolChunkFreeHook(nullptr);
    keyDestroyGlobalKeyRing();
    optionsP = savedOptions;
  }

  void makeProducer(uint32_t byteLimit, uint16_t objLimit) {
    if (prod != nullptr) {
      drainAndFree();
      tlDeleteProducerTxn(prod);
    }
    prod = tlNewProducerTxn(sess.get(), recordingCallback, 0, &rec);
    ASSERT_NE(prod, nullptr);
    tlSetTxnQ(prod, q);
    tlInitialzeEx(prod, byteLimit, objLimit, 0);
    prod->priv->info = &info;
    ASSERT_EQ(tlInit(prod, 0), 0);
  }

  // A file of the estimate given (size estimate = size + 10 for a file).
  fileSpec_t* spec(const std::string& ll, const std::string& hl = "/dir") {
    specs.emplace_back(fmNewFileSpec("/fs", hl.c_str(), ll.c_str()));
    return specs.back().get();
  }
  Attrib fileAttr(uint64_t estimate) {
    Attrib a{};
    a.type = kAttrKindFile | kAttrPlaceOrdinary;
    a.size = estimate >= 10 ? estimate - 10 : 0;
    a.boundClass = &mclass;
    a.mgmtClass = 7;
    a.copyGroup = 3;
    a.inclExcl = 1;
    a.dep.uid = 4242;
    return a;
  }
  Attrib dirAttr() {
    Attrib a = fileAttr(0);
    a.type = kAttrKindDirectory | kAttrPlaceOrdinary;
    return a;
  }

  // The transactions queued so far, taken off the queue (their pools stay
  // until drainAndFree).
  std::vector<txnSpec_t*> take() {
    std::vector<txnSpec_t*> out;
    void* item = nullptr;
    while (q->fifoQFlushing(q, &item) == 0 && item != nullptr) {
      out.push_back(static_cast<txnSpec_t*>(item));
      taken.push_back(static_cast<txnSpec_t*>(item));
      item = nullptr;
    }
    return out;
  }
  void drainAndFree() {
    take();
    for (txnSpec_t* t : taken) vltpDestroy(t->pool, __FILE__, __LINE__);
    taken.clear();
  }
  static std::vector<std::string> names(txnSpec_t* t) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < t->txnListCount; ++i) {
      llNode_t* n = t->txnList->GetItemAt(t->txnList, i);
      out.push_back(n == nullptr ? "<none>" : fullName(static_cast<TxnBlock*>(n->data)->fileSpec));
    }
    return out;
  }
  static TxnBlock* itemOf(txnSpec_t* t, uint32_t i) {
    llNode_t* n = t->txnList->GetItemAt(t->txnList, i);
    return n == nullptr ? nullptr : static_cast<TxnBlock*>(n->data);
  }
  // Item counts of the queued transactions, the open batch ended first.
  std::vector<int> shapesAfterEnd() {
    EXPECT_EQ(tlEnd(prod), 0);
    std::vector<int> out;
    for (txnSpec_t* t : take()) out.push_back(t->txnListCount);
    return out;
  }
  std::vector<Report> reportsOf(int code) const {
    std::vector<Report> out;
    for (const Report& r : rec.reports)
      if (r.code == code) out.push_back(r);
    return out;
  }

  clientOptions options;
  clientOptions* savedOptions = nullptr;
  std::unique_ptr<Sess_o> sess;
  fifoObject* q = nullptr;
  txnProducerObject_t* prod = nullptr;
  Recorder rec;
  funcSpecInfo_t info{};
  S_copyGroup cg{};
  S_copyGroup archCg{};
  S_mclass mclass{};
  operations::ProducerSeams seams{};
  std::vector<fileSpecPtr> specs;
  std::vector<txnSpec_t*> taken;
};

}  // namespace producer_test
