// Directory attributes held back until every stream of a restore is done.
#include "common/restore/held_dir_attribs.h"


#include "common/core/return_code.h"
#include "common/core/tracked_memory.h"
#include "common/messages/log_files.h"
#include "common/messages/message_output.h"
#include "common/messages/trace.h"
#include "common/messages/trace_classes.h"
#include "common/restore/restore_object.h"

namespace restore {

namespace {

constexpr int kRcHeldNoMemory = 102;
constexpr int kMsgDirAttribsNotSet = 11506;

// The error log names a directory whose attributes could not be put back,
// and the run ends with a warning: the objects were all restored by then.
void reportNotSet(const std::string& name, int rc) {
  char* message = nullptr;
  nlMessage(message, kMsgDirAttribsNotSet, name.c_str(), rc);
  if (message != nullptr) {
    LogMsg(message);
    vltFree(message, __FILE__, __LINE__);
  }
  if (GlobalRC* code = GlobalRC::Instance(); code != nullptr) code->set(kMsgDirAttribsNotSet);
}

}  // namespace

HeldDirAttribs::~HeldDirAttribs() {
  for (auto& [name, h] : held) fmDeleteFileSpec(h.spec);
}

int HeldDirAttribs::hold(const fileSpec_t* dir, const Attrib& attrib) {
  if (dir == nullptr) return 0;
  fileSpec_t* copy = fmFileSpecDup(dir);
  if (copy == nullptr) return kRcHeldNoMemory;
  copy->destRootLen = dir->destRootLen;
  const char* full = fmGetFullName(copy);
  if (full == nullptr) {
    fmDeleteFileSpec(copy);
    return kRcHeldNoMemory;
  }
  std::string name = full;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = held.find(name);
  if (it != held.end()) {
    fmDeleteFileSpec(it->second.spec);
    it->second = Held{copy, attrib};
  } else {
    held.emplace(std::move(name), Held{copy, attrib});
  }
  return 0;
}

size_t HeldDirAttribs::putBack() {
  std::map<std::string, Held> taken;
  {
    std::lock_guard<std::mutex> lock(mutex);
    taken.swap(held);
  }
  // By full name a directory sorts before everything below it: walked
  // backwards, each is set after its children (a parent made unreadable
  // first would hide them).
  size_t failed = 0;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    const std::string* name = &it->first;
    Held* h = &it->second;
    int rc = FIOChgAttrib(h->spec, &h->attrib);
    if (rc != 0) {
      ++failed;
      if (TR_RESTORE)
        trPrintf(__FILE__, __LINE__, "HeldDirAttribs: the attributes of directory '%s' not set, rc=%d\n",
               name->c_str(), rc);
      reportNotSet(*name, rc);
    }
    fmDeleteFileSpec(h->spec);
    h->spec = nullptr;
  }
  return failed;
}

size_t HeldDirAttribs::size() {
  std::lock_guard<std::mutex> lock(mutex);
  return held.size();
}

void rmSetHeldDirAttribs(void* restObj, HeldDirAttribs* list) {
  static_cast<RestorePrivObject_t*>(restObj)->heldDirAttribs = list;
}

}  // namespace restore
