// Test support of the status handlers: a task status without a loop thread
// (every message is processed on the calling thread, so a case sees it at
// once) with an output object that records what reached it and answers
// questions from a script; a session to a raw verb peer whose server takes
// every event, so that the events a handler logs arrive as EventLog verbs;
// the audit log in a temporary file; the real catalogue.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/messages/log_capture_test_support.h"
#include "common/messages/log_files.h"
#include "common/operations/status_block.h"
#include "common/operations/status_messages.h"
#include "common/operations/status_output.h"
#include "common/operations/task_status.h"
#include "common/operations/tasklet_status.h"
#include "common/verbs/verb_session_test_support.h"

namespace handlers_test {

using verb_session_test::SessionPtr;
using verb_test::Bytes;
using verb_test::VerbPeer;

// What an output object saw of one message (copied: a queued message is
// destroyed once processed).
struct Seen {
  uint16_t id = 0;
  int32_t rc = 0;
  uint16_t statusKind = 0;
  uint16_t subState = 0;
  int32_t replyWanted = 0;
  bool named = false;
  std::string fs, hl, ll;
  std::string text;     // reason (Failed), message text (FileError), reopen text
  std::string objText;  // Failed
  std::string srcFs, srcHl, srcLl, extraName;  // Restored
  uint16_t restStatus = 0;
  int32_t objKind = 0;     // Sent
  uint16_t reportKind = 0;
  uint16_t retryNum = 0;
  uint64_t size = 0;       // Sent, NamePrompt, FileError (the server's)
  uint64_t otherSize = 0;  // FileError
  uint8_t replaceChoice = 0;
  int32_t values[4] = {0, 0, 0, 0};  // Status
  std::string texts[4];
  int32_t detail = 0;
};

inline std::string str(const char* text) { return text != nullptr ? text : "<null>"; }

// Records messages and answers questions: the next scripted answer for the
// message's id, else the answer field is left as the raiser preset it.
class RecordingOutput : public DccStatusOutput {
 public:
  int ccStatusOutput(DccStatusBlock*, DccTaskletMsg* msg) override {
    Seen s;
    s.id = msg->msgID;
    s.rc = msg->rc;
    s.statusKind = msg->statusKind;
    s.subState = msg->subState;
    s.replyWanted = msg->replyWanted.load();
    if (auto* n = dynamic_cast<DccTaskletMsgName*>(msg)) {
      s.named = true;
      s.fs = str(n->fsName);
      s.hl = str(n->hlName);
      s.ll = str(n->llName);
    }
    if (auto* f = dynamic_cast<DccTaskletMsgFailed*>(msg)) {
      s.text = str(f->reasonText);
      s.objText = str(f->objText);
      s.detail = f->detail;
    }
    if (auto* e = dynamic_cast<DccTaskletMsgFileError*>(msg)) {
      s.text = str(e->msgText);
      s.size = e->objSize;
      s.otherSize = e->otherSize;
      s.replaceChoice = e->replaceChoice;
    }
    if (auto* r = dynamic_cast<DccTaskletMsgReopen*>(msg)) s.text = str(r->text);
    if (auto* r = dynamic_cast<DccTaskletMsgRestored*>(msg)) {
      s.srcFs = str(r->srcFsName);
      s.srcHl = str(r->srcHlName);
      s.srcLl = str(r->srcLlName);
      s.extraName = str(r->extraName);
      s.restStatus = r->restStatus;
      s.size = r->objSize;
    }
    if (auto* t = dynamic_cast<DccTaskletMsgSent*>(msg)) {
      s.objKind = t->objKind;
      s.reportKind = t->reportKind;
      s.retryNum = t->retryNum;
      s.size = t->objSize;
    }
    if (auto* p = dynamic_cast<DccTaskletMsgNamePrompt*>(msg))
      s.size = (static_cast<uint64_t>(p->sizeHi) << 32) | p->sizeLo;
    if (auto* st = dynamic_cast<DccTaskletMsgStatus*>(msg)) {
      for (int i = 0; i < 4; ++i) {
        s.values[i] = st->values[i];
        s.texts[i] = str(st->texts[i]);
      }
    }
    seen.push_back(s);
    answer(msg);
    return 140;
  }

  void answer(DccTaskletMsg* msg) {
    auto it = script.find(msg->msgID);
    if (it == script.end() || it->second.empty()) return;
    int a = it->second.front();
    it->second.erase(it->second.begin());
    if (auto* m = dynamic_cast<DccTaskletMsgWait*>(msg)) m->answer = a;
    if (auto* m = dynamic_cast<DccTaskletMsgKey*>(msg)) m->answer = a;
    if (auto* m = dynamic_cast<DccTaskletMsgNamePrompt*>(msg)) m->answer = a;
    if (auto* m = dynamic_cast<DccTaskletMsgFileError*>(msg)) m->answer = a;
    if (auto* m = dynamic_cast<DccTaskletMsgPrompt*>(msg)) m->answer = a;
    if (auto* m = dynamic_cast<DccTaskletMsgFailedPrompt*>(msg)) m->answer = a;
  }

  std::vector<Seen> seen;
  std::map<uint16_t, std::vector<int>> script;
};

// The counters of the operation by name: what the statistics block has
// collected plus what the tasklet still holds (without a loop thread the
// block collects after every callback). A difference of two snapshots keeps
// the ones that changed; the 32-bit counters differ as signed values, so a
// wrapped decrement reads -1.
using Counts = std::map<std::string, int64_t>;

inline Counts counts(const DccStatusBlock& b, const DccTaskletStatus& t) {
  auto u32 = [](uint32_t block, uint32_t delta) {
    return static_cast<int64_t>(static_cast<uint32_t>(block + delta));
  };
  auto u64 = [](uint64_t block, uint64_t delta) { return static_cast<int64_t>(block + delta); };
  return {
      {"objectsProcessed", u32(b.objectsProcessed, t.objectsProcessed)},
      {"objectsCompleted", u32(b.objectsCompleted, t.objectsCompleted)},
      {"subfileObjects", u32(b.subfileObjects, t.subfileObjects)},
      {"objectsFailed", u32(b.objectsFailed, t.objectsFailed)},
      {"backupFailures", u32(b.backupFailures, t.backupFailures)},
      {"objectsDeleted", u32(b.objectsDeleted, t.objectsDeleted)},
      {"journalObjects", u32(b.journalObjects, t.journalObjects)},
      {"transferTime", static_cast<int64_t>(b.transferTime + t.transferTime)},
      {"bytesTransferred", u64(b.bytesTransferred, t.bytesTransferred)},
      {"lanFreeBytes1", u64(b.lanFreeBytes1, t.lanFreeBytes1)},
      {"lanFreeBytes2", u64(b.lanFreeBytes2, t.lanFreeBytes2)},
      {"lanFreeBytes3", u64(b.lanFreeBytes3, t.lanFreeBytes3)},
      {"lanFreeBytes4", u64(b.lanFreeBytes4, t.lanFreeBytes4)},
      {"bytesAssigned", u64(b.bytesAssigned, t.bytesAssigned)},
      {"objectsAssigned", u32(b.objectsAssigned, t.objectsAssigned)},
      {"objectsExpired", u32(b.objectsExpired, t.objectsExpired)},
      {"retentionEvents", u32(b.retentionEvents, t.retentionEvents)},
      {"objectsUpdated", u32(b.objectsUpdated, t.objectsUpdated)},
      {"bytesAfterCompression", u64(b.bytesAfterCompression, t.bytesAfterCompression)},
      {"bytesBeforeCompression", u64(b.bytesBeforeCompression, t.bytesBeforeCompression)},
      {"bytesBeforeSubfile", u64(b.bytesBeforeSubfile, t.bytesBeforeSubfile)},
      {"cacheAdded", u32(b.cacheAdded, t.cacheAdded)},
      {"cacheExamined", u32(b.cacheExamined, t.cacheExamined)},
  };
}

// Names of the 32-bit counters.
inline bool is32(const std::string& name) {
  return name.rfind("objects", 0) == 0 || name == "subfileObjects" || name == "backupFailures" ||
         name == "journalObjects" || name == "retentionEvents" || name == "cacheAdded" ||
         name == "cacheExamined";
}

inline Counts changed(const Counts& before, const Counts& after) {
  Counts d;
  for (const auto& [name, value] : after) {
    int64_t diff = value - before.at(name);
    if (is32(name))
      diff = static_cast<int32_t>(static_cast<uint32_t>(value) -
                                  static_cast<uint32_t>(before.at(name)));
    if (diff != 0) d[name] = diff;
  }
  return d;
}

inline std::string show(const Counts& c) {
  std::string out = "{";
  for (const auto& [name, value] : c) out += " " + name + "=" + std::to_string(value);
  return out + " }";
}

// One event as the EventLog verb carries it: its number and its string
// inserts.
struct Event {
  uint32_t msgNum = 0;
  std::vector<std::string> inserts;
  bool operator==(const Event&) const = default;
};

inline uint32_t two(const Bytes& b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8) | static_cast<uint8_t>(b[at + 1]);
}

// Reads an EventLog verb by its layout (event_log.h): number at 4, insert
// count at 7, the inserts' reference at 10; each insert a 2-byte length
// (4 + value), a 2-byte type and the value.
inline bool readEvent(const Bytes& verb, Event* e) {
  if (verb.size() < 30 || static_cast<uint8_t>(verb[2]) != 0xE0) return false;
  e->msgNum = two(verb, 4);
  size_t at = 30 + two(verb, 10);
  size_t end = at + two(verb, 12);
  for (uint32_t i = 0; i < two(verb, 7) && at + 4 <= end; ++i) {
    uint32_t length = two(verb, at);
    e->inserts.push_back(verb.substr(at + 4, length - 4));
    at += length;
  }
  return true;
}

inline const Bytes& marker() {
  static const Bytes kMarker = verb_test::hex("00 04 1D A5");  // Identify
  return kMarker;
}

// The message numbers of audit lines ("VLM1651I Backed up: ...").
inline std::vector<int> auditNumbers(const std::vector<std::string>& lines) {
  std::vector<int> numbers;
  static const std::regex id(R"(^VLM(\d{4,5})[A-Z] )");
  for (const std::string& line : lines) {
    std::smatch m;
    numbers.push_back(std::regex_search(line, m, id) ? std::stoi(m[1]) : -1);
  }
  return numbers;
}

inline std::vector<uint32_t> eventNumbers(const std::vector<Event>& events) {
  std::vector<uint32_t> numbers;
  for (const Event& e : events) numbers.push_back(e.msgNum);
  return numbers;
}

inline std::vector<uint16_t> ids(const std::vector<Seen>& seen) {
  std::vector<uint16_t> out;
  for (const Seen& s : seen) out.push_back(s.id);
  return out;
}

class HandlerCase : public verb_session_test::VerbSessionCase {
 protected:
  virtual cliFuncState_t funcState() const { return kCliFuncBackup; }
  // 0: the worker processes the queue itself; 1: a loop thread does.
  virtual int loopThread() const { return 0; }

  void SetUp() override {
    VerbSessionCase::SetUp();
    if (HasFatalFailure()) return;
    sess = connect(peer);
    ASSERT_NE(sess, nullptr);
    verb_session_test::setServerBits(sess.get(), {6});
    unsigned char vector[kSessEventVectorSize];
    memset(vector, 0xFF, sizeof vector);
    sess->sessSetEventVector(vector, kSessEventVectorSize);

    audit = tmpfile();
    ASSERT_NE(audit, nullptr);
    log_capture::ensureMessageSystem();
    auditLogFile.stream = audit;
    auditLogFile.enabled = 1;
    errorLog = tmpfile();
    ASSERT_NE(errorLog, nullptr);
    errorLogFile.stream = errorLog;
    errorLogFile.enabled = 1;

    ts = std::make_unique<DccTaskStatus>(sess.get(), loopThread());
    ASSERT_EQ(ts->ccInitTaskStatus(funcState(), corrTable, nullptr), 0);
    ts->ccSetOutputObject(&out, 0, 0, 0);
    tasklet = ts->ccAddTasklet(sess.get(), 1);
    ASSERT_NE(tasklet, nullptr);
    ASSERT_NE(tasklet->miniStat, nullptr);
  }

  void TearDown() override {
    if (ts != nullptr && tasklet != nullptr) ts->ccDeleteTasklet(tasklet);
    ts.reset();
    auditLogFile.enabled = 0;
    auditLogFile.stream = nullptr;
    if (audit != nullptr) fclose(audit);
    errorLogFile.enabled = 0;
    errorLogFile.stream = nullptr;
    if (errorLog != nullptr) fclose(errorLog);
    VerbSessionCase::TearDown();
  }

  // The events the handlers logged since the last call, cached ones
  // included.
  std::vector<Event> events() {
    std::vector<Event> found;
    sess->sessFlushEvent();
    uint8_t* buffer = sess->sessGetBufferP();
    memcpy(buffer, marker().data(), marker().size());
    EXPECT_EQ(sess->sessSendVerb(buffer), 0);
    EXPECT_EQ(sess->sessFlushVerb(), 0);
    for (int i = 0; i < 100; ++i) {
      Bytes verb = peer.readVerb();
      if (verb == marker() || verb.empty()) break;
      Event e;
      if (readEvent(verb, &e)) found.push_back(e);
    }
    return found;
  }

  // The audit log's and the error log's lines since the last call, without
  // their date and time.
  std::vector<std::string> auditLines() { return linesOf(audit, &auditRead); }
  std::vector<std::string> errorLines() { return linesOf(errorLog, &errorRead); }

  static std::vector<std::string> linesOf(FILE* log, long* read) {
    fflush(log);
    std::string text;
    fseek(log, *read, SEEK_SET);
    for (int c; (c = fgetc(log)) != EOF;) text += static_cast<char>(c);
    *read = ftell(log);
    std::vector<std::string> lines;
    std::string plain = log_capture::withoutStamps(text);
    size_t start = 0;
    for (size_t nl; (nl = plain.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(plain.substr(start, nl - start));
    return lines;
  }

  Counts totals() { return counts(*ts->ccGetStatusBlock(), *tasklet); }
  int64_t total(const char* name) { return totals().at(name); }

  // The seen messages since the last call.
  std::vector<Seen> messages() {
    std::vector<Seen> m = std::move(out.seen);
    out.seen.clear();
    return m;
  }

 public:  // the rows of a case's table set the script and the state
  VerbPeer peer;
  SessionPtr sess;
  FILE* audit = nullptr;
  long auditRead = 0;
  FILE* errorLog = nullptr;
  long errorRead = 0;
  corrSTable_t* corrTable = nullptr;
  RecordingOutput out;
  std::unique_ptr<DccTaskStatus> ts;
  DccTaskletStatus* tasklet = nullptr;
};

}  // namespace handlers_test
