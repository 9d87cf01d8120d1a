/*
 * Builds a listening TCP acceptor and returns it as one record, or null after undoing the steps
 * already taken. The port is read back from the acceptor once it is set up, so the record holds
 * the bound port and not the requested one.
 */
#include "programs/vltagent/agent_listener.h"

#include <cstdlib>
#include <new>

#include "common/messages/trace_classes.h"

namespace {
constexpr uint8_t kValueBoundPort = 2;
}  // namespace

Accept_o* tcpAcceptorInit(Thread_o* threadMgr, int port, int method,
                          acceptorSessionFunc_t sessionFunc) {
  auto* record = new (std::nothrow) Accept_o{};
  if (record == nullptr) return nullptr;
  record->threadMgr = threadMgr;
  record->commInfo = new (std::nothrow) TcpCommInfo{};
  if (record->commInfo == nullptr) {
    delete record;
    return nullptr;
  }
  setTcpCommOpts(record->commInfo,
                 TEST_DIAGENTTCPPORT.on ? static_cast<int>(TEST_DIAGENTTCPPORT.value) : port);
  record->acceptor =
      new_AcceptorObj(sessionFunc, nullptr, static_cast<uint16_t>(method), 0, 1, 0, nullptr);
  int rc = record->acceptor == nullptr ? 102 : record->acceptor->acceptorInit(record->acceptor, record->commInfo);
  char bound[32] = {};
  // Success is 1 here, unlike the 0 of acceptorInit(). The port comes back as text: "40123"
  // becomes 40123, and a text that gives 0 is refused.
  if (rc == 0 && record->acceptor->acceptorGetValue(record->acceptor, kValueBoundPort, bound) != 1)
    rc = -1;
  if (rc == 0) {
    record->port = static_cast<int>(strtol(bound, nullptr, 10));
    if (record->port <= 0) rc = -1;
  }
  if (rc != 0) {
    if (record->acceptor != nullptr) delete_AcceptorObj(record->acceptor);
    delete record->commInfo;
    delete record;
    return nullptr;
  }
  return record;
}
