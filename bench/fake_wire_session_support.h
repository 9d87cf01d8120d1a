// The benchmarks' server session over the in-memory wire of the session
// tests: a buffer pool of four and a session ready for verbs.
#pragma once

#include <cstdint>
#include <memory>

#include "common/comm/comm_object.h"
#include "common/comm/session_test_support.h"
#include "common/vserver/vs_session.h"

namespace bench_wire {

// Fills comm with the fake wire's methods and a pool, and opens a session on
// it; null when the pool or the session cannot be set up. cell keeps the
// session's lent buffer.
inline std::unique_ptr<DccVirtualServerSession> openSession(Comm_p* comm, uint8_t** cell) {
  session_test::wire() = session_test::FakeWire{};
  commNewCommLoad(comm);
  comm->method.open = session_test::fakeOpen;
  comm->method.read = session_test::fakeRead;
  comm->method.write = session_test::fakeWrite;
  comm->method.flush = session_test::fakeFlush;
  comm->method.close = session_test::fakeClose;
  if (allocateBufferPool(comm, 4) != 0) return nullptr;
  auto sess = std::make_unique<DccVirtualServerSession>(comm, 1048576);
  sess->lendBuffers(comm->freeBufQueue, cell);
  if (sess->sessInit() != 0 || sess->sessSetOpenState() != 0) return nullptr;
  return sess;
}

}  // namespace bench_wire
