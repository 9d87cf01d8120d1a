#include "common/restore/restore_call_script.h"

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
  // until then nothing is kept, so a long restore does not grow it.
  bool recording = false;
};

Script& script() {
  static Script s;
  return s;
}

}  // namespace

int rsRecord(const char* name, void* restObj, RestoreSpec_t* spec, long value, int defaultCode) {
  Script& s = script();
  rsCall call{name, restObj, spec, value};
  int code = defaultCode;
  rsHook_t hook;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.recording) s.calls.push_back(call);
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
  s.recording = true;
}

void rsSetHook(rsHook_t hook) {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hook = std::move(hook);
  s.recording = true;
}

void rsReset() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.codes.clear();
  s.hook = nullptr;
  s.recording = true;
}

void rsStopRecording() {
  Script& s = script();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.codes.clear();
  s.hook = nullptr;
  s.recording = false;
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
