#include "common/restore/restore_call_script.h"

#include <atomic>
#include <map>
#include <mutex>

namespace restore {
namespace {

struct Script {
  std::mutex mutex;
  std::vector<rsCall> calls;
  std::map<std::string, int> codes;
  rsHook_t hook;
  // Only a test that reset, scripted or hooked the calls reads the record:
  // until then nothing is kept, no script or hook exists, and a call costs
  // one load of this flag (live restores reach the recorder).
  std::atomic<bool> recording{false};
};

Script& script() {
  static Script s;
  return s;
}

}  // namespace

int rsRecord(const char* name, void* restObj, RestoreSpec_t* spec, long value, int defaultCode) {
  Script& s = script();
  if (!s.recording.load(std::memory_order_acquire)) return defaultCode;
  rsCall call{name, restObj, spec, value};
  int code = defaultCode;
  rsHook_t hook;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.recording.load(std::memory_order_relaxed)) s.calls.push_back(call);
    auto it = s.codes.find(call.name);
    if (it != s.codes.end()) code = it->second;
    hook = s.hook;
  }
  return hook ? hook(call, code) : code;
}

void rsScript(const char* name, int code) {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.codes[name] = code;
  s.recording.store(true, std::memory_order_release);
}

void rsSetHook(rsHook_t hook) {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hook = std::move(hook);
  s.recording.store(true, std::memory_order_release);
}

void rsReset() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.codes.clear();
  s.hook = nullptr;
  s.recording.store(true, std::memory_order_release);
}

void rsStopRecording() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.codes.clear();
  s.hook = nullptr;
  s.recording.store(false, std::memory_order_release);
}

std::vector<rsCall> rsCalls() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

std::vector<std::string> rsCallNames() {
  std::vector<std::string> names;
  for (const rsCall& call : rsCalls()) names.push_back(call.name);
  return names;
}

int rsCount(const char* name) {
  int n = 0;
  for (const rsCall& call : rsCalls()) n += call.name == name ? 1 : 0;
  return n;
}

}  // namespace restore
