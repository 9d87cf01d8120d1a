// What the query-reader benchmarks share: a session whose method serves one
// answer verb again and again from memory (so that the figures show the
// session's receive and the reader, not a transport), and the helpers that
// build such a verb: big-endian words, references into the data area and
// the length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/comm/comm_object.h"
#include "common/comm/session.h"

namespace query_stream_bench {

inline std::string pattern;
inline size_t position = 0;

inline int cycleRead(Comm_p*, uint8_t* buffer, uint32_t length) {
  for (uint32_t done = 0; done < length;) {
    size_t at = position % pattern.size();
    size_t n = std::min<size_t>(length - done, pattern.size() - at);
    memcpy(buffer + done, pattern.data() + at, n);
    done += static_cast<uint32_t>(n);
    position += n;
  }
  return 0;
}
inline int nullWrite(Comm_p*, uint8_t*, uint32_t) { return 0; }

inline void put4(std::string& v, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Appends field to the data area and stores its reference at refAt.
inline void ref(std::string& v, size_t fixed, size_t refAt, const std::string& field) {
  size_t offset = v.size() - fixed;
  v[refAt] = static_cast<char>(offset >> 8);
  v[refAt + 1] = static_cast<char>(offset);
  v[refAt + 2] = static_cast<char>(field.size() >> 8);
  v[refAt + 3] = static_cast<char>(field.size());
  v += field;
}

inline void finish(std::string& v) {
  v[0] = static_cast<char>(v.size() >> 8);
  v[1] = static_cast<char>(v.size());
}

// A session that reads verb again and again; null when it cannot open.
inline Sess_o* openCycleSession(const std::string& verb) {
  pattern = verb;
  position = 0;
  Sess_o* sess = new_SessionObject(nullptr, 0);
  if (sess == nullptr) return nullptr;
  sess->sessSetUint16(26, kCommMethodTcpIp);
  if (sess->sessInit() != 0) return nullptr;
  commFuncTable_t& method = sess->commObj->method;
  method = commFuncTable_t{};
  method.read = cycleRead;
  method.write = nullWrite;
  if (sess->sessOpen() != 0) return nullptr;
  return sess;
}

}  // namespace query_stream_bench
