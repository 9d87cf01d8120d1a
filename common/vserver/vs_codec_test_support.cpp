#include "common/vserver/vs_codec_test_support.h"

#include <cstring>

#include "common/comm/comm_object.h"
#include "common/core/byte_buffer.h"
#include "common/vserver/vs_session.h"

namespace vs_codec_test {

Bytes verbAt(const uint8_t* verb) {
  uint32_t length = verb[2] == 8 ? (static_cast<uint32_t>(verb[8]) << 24) |
                                       (static_cast<uint32_t>(verb[9]) << 16) |
                                       (static_cast<uint32_t>(verb[10]) << 8) | verb[11]
                                 : (static_cast<uint32_t>(verb[0]) << 8) | verb[1];
  return Bytes(reinterpret_cast<const char*>(verb), length);
}

namespace {

class Session : public DccVirtualServerSession {
 public:
  Session(Comm_p* comm, ScriptedSession* script)
      : DccVirtualServerSession(comm, 0), script_(script) {
    for (auto& b : storage_) {
      b.assign(kPoolBufferSize, 0xEE);
      free_.push_back(b.data());
    }
  }
  uint8_t* getSessionBuffer() override {
    if (free_.empty()) return nullptr;
    uint8_t* b = free_.back();
    free_.pop_back();
    return b;
  }
  void returnSessionBuffer(uint8_t* buffer) override {
    if (buffer == nullptr) return;
    for (uint8_t* b : free_)
      if (b == buffer) {
        script_->doubleReturn = true;
        return;
      }
    free_.push_back(buffer);
  }
  int sessRecvVerb(uint8_t** verb) override {
    *verb = nullptr;
    if (script_->incoming.empty()) return script_->recvRc;
    uint8_t* b = getSessionBuffer();
    if (b == nullptr) return 136;
    const Bytes& next = script_->incoming.front();
    memcpy(b, next.data(), next.size() < kPoolBufferSize ? next.size() : kPoolBufferSize);
    script_->incoming.pop_front();
    *verb = b;
    return 0;
  }
  int sessSendVerb(uint8_t* verb) override {
    script_->sent.push_back(verbAt(verb));
    returnSessionBuffer(verb);
    return script_->sendRc;
  }
  size_t freeCount() const { return free_.size(); }

 private:
  ScriptedSession* script_;
  std::vector<uint8_t> storage_[kPoolBuffers];
  std::vector<uint8_t*> free_;
};

}  // namespace

struct ScriptedSession::Impl {
  explicit Impl(ScriptedSession* script)
      : comm(std::make_unique<Comm_p>()), sess(comm.get(), script) {}
  std::unique_ptr<Comm_p> comm;
  Session sess;
};

ScriptedSession::ScriptedSession() : impl_(std::make_unique<Impl>(this)) {}
ScriptedSession::~ScriptedSession() = default;

DccVirtualServerSession* ScriptedSession::get() { return &impl_->sess; }

uint8_t* ScriptedSession::hold(const Bytes& verb) {
  uint8_t* b = impl_->sess.getSessionBuffer();
  if (b == nullptr) return nullptr;
  memcpy(b, verb.data(), verb.size());
  impl_->sess.getSessionBufferObject()->dataStart = b;
  return b;
}

uint8_t* ScriptedSession::held() { return impl_->sess.getSessionBufferObject()->dataStart; }

void ScriptedSession::release() {
  DFccBuffer* object = impl_->sess.getSessionBufferObject();
  impl_->sess.returnSessionBuffer(object->dataStart);
  object->dataStart = nullptr;
}

uint8_t* ScriptedSession::takeBuffer() { return impl_->sess.getSessionBuffer(); }
void ScriptedSession::giveBack(uint8_t* buffer) { impl_->sess.returnSessionBuffer(buffer); }
size_t ScriptedSession::freeBuffers() const { return impl_->sess.freeCount(); }

void ScriptedSession::setServerFuncMap(const Bytes& map) {
  impl_->sess.setServerFuncMap(reinterpret_cast<const uint8_t*>(map.data()));
}

}  // namespace vs_codec_test
