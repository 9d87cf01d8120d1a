// Test support for the server verb codec: a virtual-server session whose
// connection is a script. Received verbs come from a queue, sent verbs are
// kept, and its pool is a few buffers of the real size, so that a test sees
// every buffer come back. The session itself lives in the support's own
// file, so that a test that also drives the client's session (whose header
// shares names with the server's) names it only through this facade.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class DccVirtualServerSession;

namespace vs_codec_test {

using Bytes = std::string;

inline constexpr uint32_t kPoolBufferSize = 1048584;
inline constexpr size_t kPoolBuffers = 3;

// The bytes of a verb as its header gives its length.
Bytes verbAt(const uint8_t* verb);

class ScriptedSession {
 public:
  ScriptedSession();
  ~ScriptedSession();
  ScriptedSession(const ScriptedSession&) = delete;
  ScriptedSession& operator=(const ScriptedSession&) = delete;

  DccVirtualServerSession* get();
  operator DccVirtualServerSession*() { return get(); }

  // The session manager's step before a parse of the current verb: the
  // received verb in a pool buffer, named by the buffer object; null when
  // the pool is empty.
  uint8_t* hold(const Bytes& verb);
  // The buffer object's data (the held verb), or null.
  uint8_t* held();
  // Gives the held verb back to the pool.
  void release();
  uint8_t* takeBuffer();
  void giveBack(uint8_t* buffer);
  size_t freeBuffers() const;
  void setServerFuncMap(const Bytes& map);
  Bytes lastSent() const { return sent.empty() ? Bytes("<nothing>") : sent.back(); }

  // sessRecvVerb takes the next of these into a pool buffer the caller then
  // owns; once they are read it gives recvRc.
  std::deque<Bytes> incoming;
  int recvRc = -50;
  // sessSendVerb keeps the verb's bytes, puts its buffer back (a stream
  // session) and gives sendRc.
  std::vector<Bytes> sent;
  int sendRc = 0;
  // Set when a buffer came back that was already free.
  bool doubleReturn = false;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vs_codec_test
