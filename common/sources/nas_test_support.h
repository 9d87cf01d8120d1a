// Test support for the NAS and mail-database fronts: a scripted plug-in
// loaded through the plug-in table (plugin_test::PluginFixture), its script
// reached through its own entry, a session and options of the case's own,
// the real message catalogue with captured output, the program's argument
// vector of the case, and recording backup and restore status callbacks.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/comm/session.h"
#include "common/core/return_code.h"
#include "common/files/attrib.h"
#include "common/messages/catalog_test_support.h"
#include "common/messages/message_catalog.h"
#include "common/operations/status_records.h"
#include "common/operations/txn_block.h"
#include "common/options/client_options.h"
#include "common/platform/plugin_test_support.h"
#include "common/platform/process.h"
#include "common/restore/restore_callback_data.h"
#include "common/verbs/verb_session_test_support.h"

namespace nas_test {

// One call of a status callback: the code and what came with it.
struct Call {
  int code = 0;
  int rc = 0;           // the block's code, or the restore call's
  uint64_t value = 0;   // the block's size, the record's bytes, or the restore value
  int flag = 0;
  double time = 0;
  int32_t kind = 0;     // 67: the record's kind; 83: the status kind
  std::string text;     // 83: the text; 87: the node; 47: the restore data's names
  _TimerMsg timer{};    // 67
  int32_t action = 0;
  fileSpec_t* fileSpec = nullptr;
};

struct Recorder {
  std::vector<Call> calls;
  int answer = 140;          // what every callback answers
  int answerCode = -1;       // the code answered with answerWith
  int answerWith = 140;
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.code);
    return out;
  }
  const Call* find(int code) const {
    for (const Call& c : calls)
      if (c.code == code) return &c;
    return nullptr;
  }
  int reply(int code) const { return code == answerCode ? answerWith : answer; }
};
inline Recorder* recorder = nullptr;

inline int recordBackup(int code, TxnBlock* item, void*) {
  Call c;
  c.code = code;
  if (code == 67) {
    c.timer = *reinterpret_cast<const _TimerMsg*>(item);
    c.kind = c.timer.timerKind;
    c.value = c.timer.timerKind == kTimerServerProgress ? c.timer.serverBytes : c.timer.byteCount;
    c.time = c.timer.elapsed;
  } else if (code == 83) {
    const auto* s = reinterpret_cast<const statusRec_t*>(item);
    c.kind = s->kind;
    c.action = s->lead1;
    c.text = s->text != nullptr ? s->text : "";
    c.fileSpec = s->fileSpec;
  } else if (code == 87) {
    const auto* r = reinterpret_cast<const remoteOpRec_t*>(item);
    c.rc = r->opNumber;
    c.value = r->count;
    c.text = std::string(r->texts2[0]) + "|" + r->texts2[1] + "|" + r->texts1[0] + "|" +
             r->texts1[1] + "|" + r->texts1[2];
  } else if (item != nullptr) {
    c.rc = item->rc;
    c.value = item->attrib.size;
    c.action = item->action;
    c.fileSpec = item->fileSpec;
    if (item->fileSpec != nullptr && item->fileSpec->ll != nullptr) c.text = item->fileSpec->ll;
    if (code == 65 && item->action == 49) c.value = static_cast<uint64_t>(item->retries);
  }
  recorder->calls.push_back(c);
  return recorder->reply(code);
}

inline int recordRestore(int code, rCallBackData* d, void*, int rc, uint64_t value, double time,
                         int flag) {
  Call c;
  c.code = code;
  c.rc = rc;
  c.value = value;
  c.time = time;
  c.flag = flag;
  if (d != nullptr) {
    auto s = [](const char* t) { return std::string(t != nullptr ? t : ""); };
    c.text = s(d->fsName) + "|" + s(d->destFsName);
    if (code == 88 || code == 4) c.text += "|" + s(d->msgText);
    if (code == 2 || code == 3) c.text = s(d->ll);
  }
  recorder->calls.push_back(c);
  return recorder->reply(code);
}

// A case with the scripted plug-in of Script (its entry name given) loaded.
template <typename Script>
class ScriptedPluginCase : public plugin_test::PluginFixture {
 protected:
  ScriptedPluginCase(const char* built, const char* entryName) : built_(built), entry_(entryName) {}
  void SetUp() override {
    messages_test::captured().clear();
    nlsObject_t* nls = newNlsGlobalObject(messages_test::capturingCallbacks(), 1);
    ASSERT_EQ(nls->initMsgSys(nullptr, nullptr, 0, 10, VLT_TEST_CATALOG_DIR, nullptr), 0);
    PluginFixture::SetUp();
    GlobalRC::Instance()->clearAllRC();
    savedArgv = dsGetSystemInfo()->argv;
    setArgs({"vltc"});
    options = new clientOptions(CLBackup);
    sess = new Sess_o(options);
    verb_session_test::setServerBits(sess, {22});
    sess->sessSetString(5, "NODE1");
    sess->sessSetString(63, "NAS1");
    recorder = &rec;
    if (withPlugin) {
      makePluginDir();
      pluginPath = addPlugin(built_, "libPiScripted.so");
      load();
      void* h = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
      ASSERT_NE(h, nullptr);
      using Entry = Script* (*)();
      auto entry = reinterpret_cast<Entry>(dlsym(h, entry_));
      ASSERT_NE(entry, nullptr);
      script = entry();
      dlclose(h);
    }
  }
  void TearDown() override {
    delete sess;
    delete options;
    dsGetSystemInfo()->argv = savedArgv;
    recorder = nullptr;
    PluginFixture::TearDown();
  }
  void setArgs(std::vector<std::string> args) {
    argStore = std::move(args);
    argPointers.clear();
    for (std::string& a : argStore) argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    dsGetSystemInfo()->argv = argPointers.data();
  }
  std::string console() const {
    std::string all;
    for (const messages_test::Captured& c : messages_test::captured()) all += c.text;
    return all;
  }

  const char* built_;
  const char* entry_;
  bool withPlugin = true;
  std::string pluginPath;
  Script* script = nullptr;
  clientOptions* options = nullptr;
  Sess_o* sess = nullptr;
  Recorder rec;
  char** savedArgv = nullptr;
  std::vector<std::string> argStore;
  std::vector<char*> argPointers;
};

}  // namespace nas_test
